/*
 * Turns writer errors into text in two forms: a readable sentence, and a debug form that names the
 * case and its fields. Both go through a visitor with one overload per case of the variant, so a
 * new case does not compile until both visitors handle it. Debug text with named fields is built
 * by Record, and a single unnamed value is wrapped by tuple. An entry error nested in a writer
 * error supplies its own text for either form.
 */
#include "las_writer/las_write_error.h"

#include <array>

#include "las_writer/number_format.h"

namespace tvk::las {

namespace {

struct FieldInfo {
  std::string_view display;
  std::string_view rule;
  std::string_view debug;
};

// The numeric value of EntryField is the index, so the rows must keep the order of that enum, and
// a new field needs a row here.
constexpr std::array<FieldInfo, 4> kFields = {{
    {"mnemonic", "may not contain spaces, dots or colons", "Mnemonic"},
    {"unit", "may not contain spaces or colons", "Unit"},
    {"data", "can contain all graphical characters", "Data"},
    {"description", "may not contain colons", "Description"},
}};

const FieldInfo& info(EntryField f) { return kFields[static_cast<std::size_t>(f)]; }

// Only the quote and the backslash are escaped, so a"b becomes "a\"b". Other bytes pass through
// unchanged, control characters and UTF-8 sequences included.
void append_quoted_text(std::string& out, std::string_view s) {
  out += '"';
  for (const char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

// Builds "Name { a: 1, b: "x" }" field by field.
class Record {
 public:
  // Starts with the bare name; the brace is opened by the first field, so a record without fields
  // has none.
  explicit Record(std::string_view name) : out_(name) {}
  Record& field(std::string_view name, std::string_view text) {
    open(name);
    append_quoted_text(out_, text);
    return *this;
  }
  // The argument's type picks the overload: text is quoted, while counts and doubles go in bare.
  Record& field(std::string_view name, std::uint64_t n) { return raw(name, std::to_string(n)); }
  Record& field(std::string_view name, double v) { return raw(name, format_las_number(v, std::nullopt)); }
  // For text that is already formatted, such as a nested record or a quoted character, which must
  // not be quoted again.
  Record& raw(std::string_view name, std::string_view text) {
    open(name);
    out_ += text;
    return *this;
  }
  // Must be the last call of the chain, since it moves the text out of the record.
  std::string done() {
    if (!first_) out_ += " }";
    return std::move(out_);
  }

 private:
  // The separator goes in front of each field, so no trailing comma has to be removed at the end.
  void open(std::string_view name) {
    out_ += first_ ? " { " : ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
  }
  std::string out_;
  bool first_ = true;
};

// The inner text is taken as it is; callers quote strings before passing them.
std::string tuple(std::string_view name, std::string_view inner) {
  std::string out(name);
  out += '(';
  out += inner;
  out += ')';
  return out;
}

std::string quoted(std::string_view s) {
  std::string out;
  append_quoted_text(out, s);
  return out;
}

// The parts are only views, but temporaries such as the result of num() live until the end of the
// calling expression, which covers the copying here.
std::string concat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const std::string_view p : parts) out += p;
  return out;
}

// Without a precision the shortest exact form is printed, so 0.51 shows as 0.51 and 1.0 as 1.
std::string num(double v) { return format_las_number(v, std::nullopt); }

}  // namespace

std::string_view display_name(EntryField f) noexcept { return info(f).display; }
std::string_view rule_text(EntryField f) noexcept { return info(f).rule; }
std::string_view debug_name(EntryField f) noexcept { return info(f).debug; }

std::string quoted_char(char32_t c) {
  std::string out = "'";
  // The characters with a short escape are taken first, along with the quote and the backslash,
  // which would make the result ambiguous if left bare.
  switch (c) {
    case U'\0': out += "\\0"; break;
    case U'\t': out += "\\t"; break;
    case U'\r': out += "\\r"; break;
    case U'\n': out += "\\n"; break;
    case U'\'': out += "\\'"; break;
    case U'\\': out += "\\\\"; break;
    default:
      if (c < 0x20 || c == 0x7F) {
        static constexpr char digits[] = "0123456789abcdef";
        std::string hex;
        // Yields the lowest digit first, so each new digit goes to the front: 0x1b gives "b", then
        // "1b", without leading zeros.
        for (char32_t v = c; v != 0 || hex.empty(); v >>= 4) hex.insert(hex.begin(), digits[v & 0xF]);
        out += "\\u{" + hex + "}";
      } else if (c < 0x80) {
        out += static_cast<char>(c);
      } else {
        // Refused characters are all ASCII; anything else is shown as its UTF-8 text.
        char buf[4];
        // The number of UTF-8 bytes follows from the size of the code point: two below 0x800,
        // three below 0x10000, otherwise four.
        int n = c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        // Fills the continuation bytes from the back, six bits each, leaving the top bits in c for
        // the lead byte. U+2260 takes three bytes: 0xA0 and 0x89 are stored, c is then 2, and the
        // lead byte becomes 0xE2.
        for (int i = n - 1; i > 0; --i) buf[i] = static_cast<char>(0x80 | (c & 0x3F)), c >>= 6;
        buf[0] = static_cast<char>((n == 2 ? 0xC0 : n == 3 ? 0xE0 : 0xF0) | c);
        out.append(buf, n);
      }
  }
  out += '\'';
  return out;
}

std::string EntryValidationError::message() const {
  // The field text comes last and unquoted, so its length or content can't blur the rest of the
  // sentence.
  return concat({"Invalid ", display_name(field), " (", rule_text(field),
                 ", may not contain ASCII control characters, found ", quoted_char(found), "): ", value.text});
}

std::string EntryValidationError::debug_string() const {
  // The origin of the text follows it in brackets, as in "a b" (unit in GR), and the whole goes in
  // through raw because the quotes are already there.
  const std::string named = quoted(value.text) + " (" + value.name + ")";
  const std::string span = "{ offset: " + std::to_string(at.offset) + ", length: " + std::to_string(at.length) + " }";
  return Record("EntryValidationError")
      .raw("field", debug_name(field))
      .raw("value", named)
      .raw("found", quoted_char(found))
      .raw("at", span)
      .done();
}

std::string LasWriteError::message() const {
  struct Visitor {
    std::string operator()(const Io& e) const { return e.error.message; }
    std::string operator()(const InvalidEntry& e) const { return e.error.message(); }
    std::string operator()(const NoCurves&) const { return "There are no curve descriptions"; }
    std::string operator()(const LineLengthMismatch& e) const {
      return "Line " + std::to_string(e.line + 1) + " has a length of " + std::to_string(e.line_length) +
             " instead of " + std::to_string(e.header_indicated);
    }
    std::string operator()(const IndexDataLengthMismatch& e) const {
      return "The index curve and remaining data curves did not have the same length (" +
             std::to_string(e.index_count) + " \u2260 " + std::to_string(e.data_line_count) + ")";
    }
    std::string operator()(const MissingWellInformationEntry& e) const {
      return "Missing well information entry " + e.mnemonic;
    }
    std::string operator()(const InvalidIndexMnemonic& e) const {
      return "The first curve mnemonic must be either DEPT, DEPTH, TIME or INDEX, found: " + e.mnemonic;
    }
    std::string operator()(const InvalidUnitForDepthIndex& e) const {
      return concat({"Invalid depth unit (only M, F and FT are valid) in ", e.mnemonic, ": ", e.found});
    }
    std::string operator()(const IndexCurveUnitMismatch& e) const {
      return concat({"The unit given in ", e.mnemonic, " (", e.found,
                     ") doesn't match the unit in the curve information (", e.in_curve, ")"});
    }
    std::string operator()(const NonNumericDataIn& e) const { return "The data in " + e.mnemonic + " wasn't numeric"; }
    std::string operator()(const RangeOrStepMismatch& e) const {
      return concat({"The provided ", e.mnemonic, " of ", num(e.provided), " does not match the calculated value of ",
                     num(e.calculated)});
    }
    std::string operator()(const NonlinearIndexData& e) const {
      // The same shift to counting from 1; the step found comes before the expected one, the
      // reverse of the order in the struct.
      return concat({"Line ", std::to_string(e.line + 1), " has an indexing value step of ", num(e.encountered),
                     " compared to the previous line, while ", num(e.expected),
                     " was expected. The data may be non-linear."});
    }
  };
  return std::visit(Visitor{}, value);
}

std::string LasWriteError::debug_string() const {
  struct Visitor {
    std::string operator()(const Io& e) const { return tuple("Io", quoted(e.error.message)); }
    // The nested record is passed without quotes, so the result reads as one structure inside
    // another.
    std::string operator()(const InvalidEntry& e) const { return tuple("InvalidEntry", e.error.debug_string()); }
    std::string operator()(const NoCurves&) const { return "NoCurves"; }
    std::string operator()(const LineLengthMismatch& e) const {
      // The chain fixes the order of the output. The line stays 0-based here, unlike in the
      // message.
      return Record("LineLengthMismatch")
          .field("header_indicated", e.header_indicated)
          .field("line", e.line)
          .field("line_length", e.line_length)
          .done();
    }
    std::string operator()(const IndexDataLengthMismatch& e) const {
      return Record("IndexDataLengthMismatch")
          .field("index_count", e.index_count)
          .field("data_line_count", e.data_line_count)
          .done();
    }
    std::string operator()(const MissingWellInformationEntry& e) const {
      return tuple("MissingWellInformationEntry", quoted(e.mnemonic));
    }
    std::string operator()(const InvalidIndexMnemonic& e) const {
      return tuple("InvalidIndexMnemonic", quoted(e.mnemonic));
    }
    std::string operator()(const InvalidUnitForDepthIndex& e) const {
      return Record("InvalidUnitForDepthIndex").field("mnemonic", e.mnemonic).field("found", e.found).done();
    }
    std::string operator()(const IndexCurveUnitMismatch& e) const {
      return Record("IndexCurveUnitMismatch")
          .field("mnemonic", e.mnemonic)
          .field("found", e.found)
          .field("in_curve", e.in_curve)
          .done();
    }
    std::string operator()(const NonNumericDataIn& e) const { return tuple("NonNumericDataIn", quoted(e.mnemonic)); }
    std::string operator()(const RangeOrStepMismatch& e) const {
      return Record("RangeOrStepMismatch")
          .field("mnemonic", e.mnemonic)
          .field("provided", e.provided)
          .field("calculated", e.calculated)
          .done();
    }
    std::string operator()(const NonlinearIndexData& e) const {
      return Record("NonlinearIndexData")
          .field("line", e.line)
          .field("expected", e.expected)
          .field("encountered", e.encountered)
          .done();
    }
  };
  return std::visit(Visitor{}, value);
}

const std::vector<std::string>& LasWriteError::causes() const {
  // The function returns a reference, so the cases without causes need a vector that outlives the
  // call. For Io the reference leads into this error and ends with it.
  static const std::vector<std::string> none;
  const Io* io = std::get_if<Io>(&value);
  return io ? io->error.causes : none;
}

}  // namespace tvk::las
