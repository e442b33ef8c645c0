/*
 * Reads a LAS text from front to back with one position that moves only forward, and fills a
 * ParsedLas with views into that text. Grammar::run takes a '~' title line, picks the section's
 * kind from the title's first letter and hands the lines below it to header_section, other_section
 * or ascii_section. Each of these returns nothing or a failure, and a failure ends the run without
 * a document. Data rows come out one per source line; wrapped rows are not joined here.
 */
#include "las_reader/parser.h"

#include <cstring>

#include "las_reader/text.h"

namespace tvk::las {

namespace {

constexpr std::string_view kInvalidFlag = "Invalid LAS flag";
constexpr std::string_view kUnknownFlag = "Unknown LAS flag";
constexpr std::string_view kInvalidMnemonic = "Invalid LAS Mnemonic";
constexpr std::string_view kInvalidOther = "Invalid Other section";
constexpr std::string_view kInvalidFloat = "Invalid Float";
constexpr std::string_view kInvalidAsciiLine = "Invalid Ascii data line";

// The first letter alone decides, in either case: "Curve Information" and "c" are both Curve.
SectionKind section_kind(char first) {
  switch (ascii_upper(first)) {
    case 'V': return SectionKind::Version;
    case 'W': return SectionKind::Well;
    case 'C': return SectionKind::Curve;
    case 'P': return SectionKind::Parameter;
    case 'O': return SectionKind::Other;
    case 'A': return SectionKind::Ascii;
    default: return SectionKind::Unknown;
  }
}

VersionMnemonic recognise_version(std::string_view t) {
  if (equals_folded(t, "VERS")) return {VersionKey::Vers, t};
  if (equals_folded(t, "WRAP")) return {VersionKey::Wrap, t};
  return {VersionKey::Custom, t};
}

WellMnemonic recognise_well(std::string_view t) {
  // Walks the keys by value up to Custom, so Custom must stay the last of WellKey and each key
  // before it needs its name in well_key_name.
  for (int k = 0; k < static_cast<int>(WellKey::Custom); ++k) {
    const auto key = static_cast<WellKey>(k);
    if (equals_folded(t, well_key_name(key))) return {key, t};
  }
  return {WellKey::Custom, t};
}

CurveMnemonic recognise_curve(std::string_view t) {
  // Both spellings become Depth, so the two compare equal and curve_name gives "DEPTH" for either.
  if (equals_folded(t, "DEPT") || equals_folded(t, "DEPTH")) return {CurveKey::Depth, t};
  if (equals_folded(t, "INDEX")) return {CurveKey::Index, t};
  if (equals_folded(t, "TIME")) return {CurveKey::Time, t};
  return {CurveKey::Custom, t};
}

std::optional<LasUnit> classify_unit(std::string_view t) {
  if (t.empty()) return std::nullopt;
  // Units are matched with their case: "FT" is Feet, but "ft" falls through to Other.
  if (t == "F" || t == "FT") return LasUnit{UnitKind::Feet, t};
  if (t == "M") return LasUnit{UnitKind::Meters, t};
  if (t == "S") return LasUnit{UnitKind::Seconds, t};
  return LasUnit{UnitKind::Other, t};
}

// The parts of one header line before its mnemonic is recognised.
struct RawHeaderLine {
  std::string_view mnemonic;
  std::string_view unit_text;
  std::string_view data;
  std::string_view description;
  std::string_view text;
};

template <class Line>
void fill_common(Line& line, const RawHeaderLine& raw) {
  line.unit = classify_unit(raw.unit_text);
  line.unit_text = raw.unit_text;
  line.data = raw.data;
  line.description = raw.description;
  line.text = raw.text;
}

// A curve description that begins with digits: the digits as a number (when it fits 16 bits) and
// the rest as the description.
void split_curve_number(CurveLine& line) {
  const std::string_view d = line.description;
  std::size_t i = 0;
  std::uint32_t value = 0;
  bool fits = true;
  while (i < d.size() && is_digit(d[i])) {
    // After the cap below, the next step gives at most 0x10000 * 10 + 9, so a run of any length
    // stays within 32 bits.
    value = value * 10 + static_cast<std::uint32_t>(d[i] - '0');
    if (value > 0xFFFF) fits = false, value = 0x10000;  // saturate: the run is too large anyway
    ++i;
  }
  // A run above 65535 is no curve number: "70000 GR" keeps its digits in the description, while
  // "12 GR" gives 12 and "GR".
  if (i == 0 || !fits) return;
  line.number = static_cast<std::uint16_t>(value);
  while (i < d.size() && (d[i] == ' ' || d[i] == '\t' || d[i] == '\r' || d[i] == '\n')) ++i;
  line.description = trim(d.substr(i));
}

// What a data value looks like at a position: its end, or why it is none.
struct NumberScan {
  const char* end = nullptr;  // null: no number here
  bool lone_sign = false;     // a sign was read but no digit followed
  bool inf_marker = false;    // the digits were followed by ".#INF0"
  bool exponent = false;
  bool exact = false;  // `value` is the correctly rounded value
  double value = 0;
};

// The index is the exponent. 1e22 is the last power of ten that a double holds exactly, so the
// table ends there.
constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// [+-]? digit+ ( ".#INF0" | ('.' digit+)? ) ([eE] [+-]? digit+)?
// Numbers of at most 15 digits with a small decimal exponent, nearly all of a log, get their value
// on the way: the digits and the power of ten are exact doubles, so one multiplication or division
// rounds correctly. The others go to the general converter.
[[gnu::always_inline]] inline NumberScan scan_data_number(const char* p, const char* end) {
  NumberScan s;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
    s.lone_sign = true;
  }
  if (p == end || !is_digit(*p)) return s;
  s.lone_sign = false;
  // A long run of digits may wrap this around, which unsigned arithmetic allows; the result then
  // goes unused because `digits` exceeds 15.
  std::uint64_t mantissa = 0;
  int digits = 0;
  int fraction_digits = 0;
  do mantissa = mantissa * 10 + static_cast<unsigned>(*p++ - '0'), ++digits;
  while (p < end && is_digit(*p));
  if (p < end && *p == '.') {
    if (end - p >= 6 && std::memcmp(p, ".#INF0", 6) == 0) {
      p += 6;
      s.inf_marker = true;
    } else if (p + 1 < end && is_digit(p[1])) {
      // A point is taken only with a digit after it. In "12." the scan ends before the '.', and
      // ascii_section then refuses the line.
      ++p;
      do mantissa = mantissa * 10 + static_cast<unsigned>(*p++ - '0'), ++digits, ++fraction_digits;
      while (p < end && is_digit(*p));
    }
  }
  int exponent = 0;
  if (p < end && (*p == 'e' || *p == 'E')) {
    const char* q = p + 1;
    bool negative_exponent = false;
    if (q < end && (*q == '+' || *q == '-')) negative_exponent = *q++ == '-';
    // `p` moves only once an exponent digit is seen, so the number in "5e" ends before the 'e'.
    if (q < end && is_digit(*q)) {
      // Further digits are dropped once the exponent reaches 10000, which keeps it below 100000
      // and clear of int overflow.
      do exponent = exponent < 10000 ? exponent * 10 + (*q - '0') : exponent;
      while (++q < end && is_digit(*q));
      if (negative_exponent) exponent = -exponent;
      p = q;
      s.exponent = true;
    }
  }
  s.end = p;
  // For "1.25e3" the mantissa is 125 with two fraction digits, so the power is 3 - 2 = 1 and the
  // value 125 * 10 = 1250.
  const int power = exponent - fraction_digits;
  // Fifteen digits stay below 2^53, so the cast to double is exact. A marker followed by an
  // exponent is left inexact, and ascii_section refuses it; a marker alone adds nothing, so
  // "1.#INF0" gives 1.
  if (digits <= 15 && power >= -22 && power <= 22 && !(s.inf_marker && s.exponent)) {
    const auto m = static_cast<double>(mantissa);
    const double v = power >= 0 ? m * kExactPow10[power] : m / kExactPow10[-power];
    s.value = negative ? -v : v;
    s.exact = true;
  }
  return s;
}

// CR counts as a blank, so the CR of a CR LF passes as trailing space of a data row.
inline bool is_row_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

class Grammar {
 public:
  explicit Grammar(std::string_view text) : t_(text) {}

  // Good for one call, since success moves the document out. An empty text gives an empty
  // document.
  Result<ParsedLas, GrammarFailure> run() {
    while (pos_ < t_.size()) {
      if (try_comment()) {
        skip_line_breaks();
        continue;
      }
      // A section must start right here: blanks before the '~' are refused.
      if (t_[pos_] != '~') return fail(kInvalidFlag, pos_, 0);
      const std::size_t tilde = pos_;
      const void* lf = std::memchr(t_.data() + tilde + 1, '\n', t_.size() - tilde - 1);
      if (lf == nullptr) return fail(kInvalidFlag, tilde, 1);
      const std::size_t lf_pos = static_cast<const char*>(lf) - t_.data();
      const std::string_view title = trim(t_.substr(tilde + 1, lf_pos - tilde - 1));
      if (title.empty()) return fail(kInvalidFlag, tilde, 1);
      const SectionKind kind = section_kind(title.front());
      doc_.sections.push_back({kind, title});
      pos_ = lf_pos + 1;
      skip_line_breaks();

      std::optional<GrammarFailure> refused;
      switch (kind) {
        case SectionKind::Unknown: {
          // The span counts the title's bytes from the '~'; it must not end inside a character.
          const std::size_t end = char_boundary_at_or_after(t_, tilde + title.size());
          return fail(kUnknownFlag, tilde, end - tilde);
        }
        case SectionKind::Version: refused = header_section(doc_.version, recognise_version); break;
        case SectionKind::Well: refused = header_section(doc_.well, recognise_well); break;
        case SectionKind::Curve: refused = header_section(doc_.curves, recognise_curve); break;
        case SectionKind::Parameter:
          refused = header_section(doc_.parameters, [](std::string_view m) { return m; });
          break;
        case SectionKind::Other: refused = other_section(); break;
        case SectionKind::Ascii:
          refused = ascii_section();
          // The data section is the last one: a '~' line after the rows is refused inside
          // ascii_section as an invalid float.
          if (!refused) return std::move(doc_);
          break;
      }
      if (refused) return unexpected(*refused);
    }
    return std::move(doc_);
  }

 private:
  static Unexpected<GrammarFailure> fail(std::string_view label, std::size_t start, std::size_t length) {
    return unexpected(failure(label, start, length));
  }
  static GrammarFailure failure(std::string_view label, std::size_t start, std::size_t length) {
    return GrammarFailure{label, start, length, std::nullopt};
  }

  // A CR without an LF after it is not a line break, and blanks are left in place too.
  void skip_line_breaks() {
    while (pos_ < t_.size()) {
      if (t_[pos_] == '\n') {
        ++pos_;
      } else if (t_[pos_] == '\r' && pos_ + 1 < t_.size() && t_[pos_ + 1] == '\n') {
        pos_ += 2;
      } else {
        break;
      }
    }
  }

  // White space (line breaks included), '#', then the rest up to an LF that must exist. On a match
  // the comment is recorded and the position left at that LF; otherwise nothing is consumed.
  bool try_comment() { return try_comment_after(skip_whitespace(t_, pos_)); }
  // `hash` is the first place that is not white space; ascii_section needs it as well and so
  // passes it in. A '#' line that ends the text without an LF is no comment and falls under the
  // caller's own rules.
  bool try_comment_after(std::size_t hash) {
    if (hash >= t_.size() || t_[hash] != '#') return false;
    const void* lf = std::memchr(t_.data() + hash, '\n', t_.size() - hash);
    if (lf == nullptr) return false;
    const std::size_t lf_pos = static_cast<const char*>(lf) - t_.data();
    doc_.comments.push_back(trim(t_.substr(hash + 1, lf_pos - hash - 1)));
    pos_ = lf_pos;
    return true;
  }

  template <class Line, class Recognise>
  std::optional<GrammarFailure> header_section(std::vector<Line>& lines, Recognise recognise) {
    // Only a '~' at the start of a line ends the section; further in, it is part of the line.
    while (pos_ < t_.size() && t_[pos_] != '~') {
      if (!try_comment()) {
        RawHeaderLine raw;
        if (auto f = header_line(raw)) return f;
        // Added only after header_line has succeeded, so a refused line leaves no entry behind.
        Line& line = lines.emplace_back();
        line.mnemonic = recognise(raw.mnemonic);
        fill_common(line, raw);
        // Has to follow fill_common, because it reads and rewrites the description set there.
        if constexpr (std::is_same_v<Line, CurveLine>) split_curve_number(line);
      }
      skip_line_breaks();
    }
    return std::nullopt;
  }

  // Splits "STRT.M 1670.0 : START DEPTH" into mnemonic "STRT", unit "M", data "1670.0" and
  // description "START DEPTH". The position moves only on success.
  std::optional<GrammarFailure> header_line(RawHeaderLine& out) {
    const std::size_t start = pos_;
    const void* lf = std::memchr(t_.data() + start, '\n', t_.size() - start);
    if (lf == nullptr) return failure(kInvalidMnemonic, start, 0);
    const std::size_t lf_pos = static_cast<const char*>(lf) - t_.data();
    const std::string_view line = t_.substr(start, lf_pos - start);

    // The last ':' parts data from description, so a time such as "12:30" can stand in the data.
    const std::size_t colon = line.rfind(':');
    const std::string_view head = colon == std::string_view::npos ? line : line.substr(0, colon);
    // The first '.' ends the mnemonic, and later ones belong to the unit or the data. It is sought
    // before the colon only, so a '.' in the description does not count.
    const std::size_t dot = head.find('.');
    if (dot == std::string_view::npos || dot == 0) return failure(kInvalidMnemonic, start, 0);
    out.mnemonic = trim(head.substr(0, dot));

    std::size_t unit_end = dot + 1;
    while (unit_end < head.size() && whitespace_at(head, unit_end) == 0) ++unit_end;
    out.unit_text = head.substr(dot + 1, unit_end - dot - 1);

    std::size_t data_start = unit_end;
    while (data_start < head.size() && is_blank(head[data_start])) ++data_start;
    // At least one blank must follow the unit, even when the unit or the data is empty.
    if (data_start == unit_end) return failure(kInvalidMnemonic, start, unit_end);
    out.data = trim(head.substr(data_start));

    if (colon == std::string_view::npos) return failure(kInvalidMnemonic, start, line.size());
    out.description = trim(line.substr(colon + 1));
    out.text = trim(line);
    pos_ = lf_pos + 1;
    return std::nullopt;
  }

  std::optional<GrammarFailure> other_section() {
    const std::size_t body_start = pos_;
    // Any '~' ends this section, even in the middle of a line, and one must follow: free text
    // cannot close the document.
    const void* tilde = std::memchr(t_.data() + body_start, '~', t_.size() - body_start);
    if (tilde == nullptr) return failure(kInvalidOther, body_start, 0);
    const std::size_t body_end = static_cast<const char*>(tilde) - t_.data();
    std::size_t piece_start = body_start;
    while (true) {
      const void* lf = std::memchr(t_.data() + piece_start, '\n', body_end - piece_start);
      const std::size_t piece_end = lf ? static_cast<const char*>(lf) - t_.data() : body_end;
      // A comment found here keeps its '#', while try_comment drops it. Empty pieces go to
      // `other`, among them one left between the last LF and the '~'.
      const std::string_view piece = trim(t_.substr(piece_start, piece_end - piece_start));
      (!piece.empty() && piece.front() == '#' ? doc_.comments : doc_.other).push_back(piece);
      if (lf == nullptr) break;
      piece_start = piece_end + 1;
    }
    pos_ = body_end;
    return std::nullopt;
  }

  std::optional<GrammarFailure> ascii_section() {
    const char* const base = t_.data();
    const char* const text_end = base + t_.size();
    // bytes_of in parsed_las_bytes.cpp counts on this least room of four and on the row estimate
    // below, so they have to change together.
    std::size_t capacity_hint = 4;
    for (bool first = true;; first = false) {
      const std::size_t q = skip_whitespace(t_, pos_);
      // On the first turn white space alone does not end the section but is refused below as an
      // invalid float, so a row or a comment must follow the title.
      if (!first && q == t_.size()) return std::nullopt;  // only white space is left
      if (try_comment_after(q)) {
        skip_line_breaks();
        continue;
      }

      const char* const line = base + pos_;
      // Unlike a comment or a header line, the last row may lack its LF.
      const void* lf = std::memchr(line, '\n', text_end - line);
      const char* const line_end = lf ? static_cast<const char*>(lf) : text_end;
      const char* p = line;
      while (p < line_end && is_row_blank(*p)) ++p;

      DataRow row;
      row.values.reserve(capacity_hint);
      NumberScan s = scan_data_number(p, line_end);
      if (s.end == nullptr) return failure(kInvalidFloat, p - base, s.lone_sign ? 1 : 0);
      do {
        // An exact scan already holds the value. For a longer number with the marker, s.end - 5
        // cuts off "#INF0" and leaves the digits with their '.'.
        const std::optional<double> v = s.exact ? std::optional(s.value)
                                        : s.inf_marker
                                            ? (s.exponent ? std::nullopt : convert_checked_decimal({p, s.end - 5}))
                                            : convert_checked_decimal({p, static_cast<std::size_t>(s.end - p)});
        if (!v) {
          // The span runs from the start of the line up to the refused value; the reason is added
          // only when that value is the first of its row.
          GrammarFailure f = failure(kInvalidAsciiLine, pos_, p - line);
          if (row.values.empty()) f.float_error = FloatErrorReason::Invalid;
          return f;
        }
        row.values.push_back(*v);
        p = s.end;
        while (p < line_end && is_row_blank(*p)) ++p;
        s = scan_data_number(p, line_end);
      } while (s.end != nullptr);
      // The loop stops at the first thing that is no number; unless that is the end of the line,
      // as it is not for the 'x' in "1 2 x", the row is refused.
      if (p != line_end) return failure(kInvalidAsciiLine, pos_, p - line);

      row.text = std::string_view(line, line_end - line);
      if (row.values.size() > capacity_hint) capacity_hint = row.values.size();
      if (doc_.data.empty()) {
        // Rows of a log are alike: room for as many as the first one's length suggests.
        doc_.data.reserve((text_end - line) / (line_end - line + 1) + 1);
      }
      doc_.data.push_back(std::move(row));
      pos_ = line_end - base;
      skip_line_breaks();
    }
  }

  std::string_view t_;
  // Offset of the next unread byte. Failures take their start from it, so a method that fails
  // leaves it where its line began.
  std::size_t pos_ = 0;
  ParsedLas doc_;
};

}  // namespace

std::string_view well_key_name(WellKey key) noexcept {
  // In the order of WellKey, whose value is the index; the empty last entry stands for Custom.
  static constexpr std::string_view names[] = {"STRT", "STOP", "STEP", "NULL", "COMP", "WELL", "FLD", "LOC", "PROV",
                                               "CNTY", "STAT", "CTRY", "SRVC", "DATE", "UWI",  "API", "LIC", ""};
  return names[static_cast<int>(key)];
}

std::string_view curve_name(const CurveMnemonic& m) noexcept {
  switch (m.key) {
    case CurveKey::Depth: return "DEPTH";
    case CurveKey::Index: return "INDEX";
    case CurveKey::Time: return "TIME";
    case CurveKey::Custom: break;
  }
  return m.text;
}

// Each call builds its own Grammar, so no state passes from one text to the next.
Result<ParsedLas, GrammarFailure> parse_las_grammar(std::string_view text) { return Grammar(text).run(); }

}  // namespace tvk::las
