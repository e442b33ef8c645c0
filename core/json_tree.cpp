/*
 * Turns JSON text into a tree of Values, and words faults in the text or in a tree's values as
 * messages. parse_tree first runs a quick pass that yields only success or failure, and reads the
 * text a second time to find the position if that pass fails. During a pass TreeBuilder receives
 * the parser's events and fills the tree in place, keeping a stack of pointers to the open
 * containers. The other functions work on a finished tree: they look up members, read a choice out
 * of a fixed list of names, or turn values back into text.
 */
#include "core/json_tree.h"

#include <algorithm>
#include <charconv>

#include "core/json_sax.h"

namespace tvk::json {

// The value must be a number: for any other kind the last std::get throws. Integers beyond 2^53
// may be rounded.
double Value::to_double() const {
  if (auto* i = std::get_if<std::int64_t>(&data)) return static_cast<double>(*i);
  if (auto* u = std::get_if<std::uint64_t>(&data)) return static_cast<double>(*u);
  return std::get<double>(data);
}

// Searches from the back, so that the last of several members with the same name wins. Returns
// null if there is none; the pointer is valid only while the object is neither changed nor
// destroyed.
const Value* find_last(const Object& object, std::string_view name) {
  for (auto it = object.rbegin(); it != object.rend(); ++it) {
    if (it->name == name) return &it->value;
  }
  return nullptr;
}

namespace {

// The shortest digits that read back as the same double, marked as floating point: 1.0 comes out
// of to_chars as "1" and gets ".0" added, while "2.5" and "1e+30" stay as they are. The 'n' in the
// search set keeps "inf" and "nan" from getting the suffix.
std::string shortest(double v) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, end);
  if (s.find_first_of(".en") == std::string::npos) s += ".0";
  return s;
}

// Copies the tree recursively into nlohmann's type, so that its writer can be used.
nlohmann::json to_nlohmann(const Value& v) {
  struct Convert {
    nlohmann::json operator()(std::nullptr_t) const { return nullptr; }
    nlohmann::json operator()(bool b) const { return b; }
    nlohmann::json operator()(std::int64_t i) const { return i; }
    nlohmann::json operator()(std::uint64_t u) const { return u; }
    nlohmann::json operator()(double d) const { return d; }
    nlohmann::json operator()(const std::string& s) const { return s; }
    nlohmann::json operator()(const Array& a) const {
      nlohmann::json out = nlohmann::json::array();
      for (const Value& item : a) out.push_back(to_nlohmann(item));
      return out;
    }
    nlohmann::json operator()(const Object& o) const {
      // nlohmann's objects are ordered by name and keep the last value given for a name.
      nlohmann::json out = nlohmann::json::object();
      for (const Member& m : o) out[m.name] = to_nlohmann(m.value);
      return out;
    }
  };
  return std::visit(Convert{}, v.data);
}

}  // namespace

std::string describe(const Value& value) {
  struct Describe {
    std::string operator()(std::nullptr_t) const { return "null"; }
    std::string operator()(bool b) const { return b ? "boolean `true`" : "boolean `false`"; }
    std::string operator()(std::int64_t i) const { return "integer `" + std::to_string(i) + "`"; }
    std::string operator()(std::uint64_t u) const { return "integer `" + std::to_string(u) + "`"; }
    std::string operator()(double d) const { return "floating point `" + shortest(d) + "`"; }
    std::string operator()(const std::string& s) const {
      // Going through dump adds the quotes and escapes. The `replace` handler puts U+FFFD in place
      // of invalid UTF-8, where the default would throw.
      return "string " + nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    std::string operator()(const Array&) const { return "sequence"; }
    std::string operator()(const Object&) const { return "map"; }
  };
  return std::visit(Describe{}, value.data);
}

std::string invalid_type(const Value& value, std::string_view expected) {
  std::string out = "invalid type: " + describe(value);
  out += ", expected ";
  out += expected;
  return out;
}

// Lists the names in the order given; a single name is introduced by "expected" without "one of".
std::string unknown_variant(std::string_view received, std::span<const std::string_view> expected) {
  std::string out = "unknown variant `";
  out += received;
  out += expected.size() == 1 ? "`, expected " : "`, expected one of ";
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (i > 0) out += ", ";
    out += '`';
    out += expected[i];
    out += '`';
  }
  return out;
}

// Compares exactly, including case. Returns -1 if the name is not in the list, which callers must
// check before using it as an index.
int index_of(std::span<const std::string_view> names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<int>(i);
  }
  return -1;
}

// Accepts "name" or {"name": null} and returns the name's index in `names`. An unknown name is
// reported before a wrong member value.
Result<int, std::string> read_choice(const Value& value, std::span<const std::string_view> names, ChoiceRules rules) {
  const std::string* name = value.string();
  // Stays null for the plain string form, which has no member value to check.
  const Value* content = nullptr;
  if (!name) {
    const Object* object = value.object();
    if (!object) return unexpected(invalid_type(value, "a string or an object"));
    bool single = object->size() == 1;
    // With `repeated_names_once`, {"=":1,"=":null} counts as one member and its last value is the
    // one checked. An empty object is kept out because back() needs an element.
    if (!single && rules.repeated_names_once && !object->empty()) {
      single =
          std::all_of(object->begin(), object->end(), [&](const Member& m) { return m.name == object->back().name; });
    }
    if (!single) return unexpected(std::string("invalid value: map, expected map with a single key"));
    name = &object->back().name;
    content = &object->back().value;
  }
  int i = index_of(names, *name);
  if (i < 0) return unexpected(unknown_variant(*name, names));
  // Null always passes; {} passes only if the rules allow it, and anything else is refused as not
  // null.
  if (content && !content->is_null()) {
    const Object* inner = content->object();
    if (!rules.accept_empty_object || !inner || !inner->empty()) return unexpected(invalid_type(*content, "null"));
  }
  return i;
}

// One line without spaces, members sorted by name, and only the last of repeated members kept, as
// the conversion leaves them.
std::string to_compact_text(const Value& value) {
  return to_nlohmann(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string at_position(std::string_view message, std::string_view text, std::size_t offset) {
  // An offset past the end is taken as the end of the text.
  offset = std::min(offset, text.size());
  std::string_view read = text.substr(0, offset);
  std::size_t line = 1 + static_cast<std::size_t>(std::count(read.begin(), read.end(), '\n'));
  std::size_t line_start = read.rfind('\n');
  std::size_t column = line_start == std::string_view::npos ? offset : offset - line_start - 1;
  std::string out(message);
  out += " at line ";
  out += std::to_string(line);
  out += " column ";
  out += std::to_string(column);
  return out;
}

// Finds the slot for the next value: the root, a new last element of the innermost array, or the
// value of the object's newest member. Growing an array may move its earlier elements, but those
// are already closed; an open container is the last entry of its parent, which does not grow until
// it is closed. So the pointers in the stack stay valid.
Value* TreeBuilder::place() {
  if (stack_.empty()) return &root_;
  Value* top = stack_.back();
  if (auto* array = std::get_if<Array>(&top->data)) return &array->emplace_back();
  // Relies on key() having added the member just before its value arrives.
  return &std::get<Object>(top->data).back().value;
}

bool TreeBuilder::open(Value v) {
  // Checked before a slot is taken, so a refused container leaves no trace in the tree.
  if (depth() >= max_depth) return ctx_.fail("recursion limit exceeded");
  Value* slot = place();
  *slot = std::move(v);
  stack_.push_back(slot);
  return true;
}

bool TreeBuilder::key(std::string& name) {
  // Adds the member with an empty value that the next event fills. Repeated names are all kept;
  // which one counts is decided by whoever reads the tree.
  std::get<Object>(stack_.back()->data).push_back(Member{std::string(name), Value{}});
  return true;
}

namespace detail {

namespace {

// The lexer's faults, by the start of nlohmann's text.
struct LexerFault {
  std::string_view library;
  std::string_view ours;
};
// The first matching start wins, so the general "invalid string" must stay below the more specific
// entries.
constexpr LexerFault lexer_faults[] = {
    {"invalid string: missing closing quote", "EOF while parsing a string"},
    {"invalid string: control character", "control character (\\u0000-\\u001F) found while parsing a string"},
    {"invalid string: surrogate U+D800..U+DBFF", "lone leading surrogate in hex escape"},
    {"invalid string: surrogate U+DC00..U+DFFF", "lone trailing surrogate in hex escape"},
    {"invalid string: '\\u' must be followed", "invalid escape"},
    {"invalid string: forbidden character after backslash", "invalid escape"},
    {"invalid string: ill-formed UTF-8 byte", "invalid UTF-8"},
    {"invalid string", "invalid string"},
    {"invalid number", "invalid number"},
    {"invalid literal", "expected value"},
    {"invalid BOM", "expected value"},
    {"invalid comment", "expected value"},
};

// Whether the token that ends at `offset` follows a comma (whitespace between).
bool follows_comma(std::string_view text, std::size_t offset) {
  if (offset < 2 || offset > text.size()) return false;
  // Skips the token's own last byte and walks back over whitespace. In "[1,]" with offset 4 the
  // first byte looked at is index 2, the comma, so the answer is true. This fits one-byte tokens
  // such as a closing bracket.
  for (std::size_t i = offset - 1; i-- > 0;) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    return c == ',';
  }
  return false;
}

}  // namespace

std::string describe_parse_error(const nlohmann::json::exception& e, std::string_view text, std::size_t offset) {
  if (e.id == 406) return "number out of range";
  // nlohmann: "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while
  // parsing <context> - <lexer fault>; last read: '...'" or "... - unexpected <token>; expected ...".
  std::string_view what = e.what();
  // Like `what`, a view into the exception's own text, so it is usable only while `e` lives. It
  // stays empty if the text has no such part.
  std::string_view context;
  if (auto at = what.find("while parsing "); at != std::string_view::npos) {
    what.remove_prefix(at + std::string_view("while parsing ").size());
    if (auto dash = what.find(" - "); dash != std::string_view::npos) {
      context = what.substr(0, dash);
      what.remove_prefix(dash + 3);
    }
  }
  // Lexer faults go first, because their wording does not depend on the context.
  for (const LexerFault& f : lexer_faults) {
    if (what.starts_with(f.library)) return std::string(f.ours);
  }
  if (what.starts_with("unexpected end of input")) {
    if (context == "array") return "EOF while parsing a list";
    // A prefix test, since the context may also be "object key" or "object separator".
    if (context.starts_with("object")) return "EOF while parsing an object";
    return "EOF while parsing a value";
  }
  if (what.starts_with("unexpected ")) {
    // After a comma an array expects a value and an object a key: a closing bracket there is a
    // trailing comma.
    if (context == "value")
      return what.starts_with("unexpected ']'") && follows_comma(text, offset) ? "trailing comma" : "expected value";
    if (context == "object key")
      return what.starts_with("unexpected '}'") && follows_comma(text, offset) ? "trailing comma"
                                                                               : "key must be a string";
    if (context == "object separator") return "expected `:`";
    if (context == "object") return "expected `,` or `}`";
    if (context == "array") return "expected `,` or `]`";
  }
  return "invalid JSON";
}

}  // namespace detail

Result<Value, std::string> parse_tree(std::string_view text) {
  {
    // Its own scope, so that the half-built tree and the state of a failed pass are gone before
    // the second one starts with fresh objects.
    SaxContext ctx(text);
    TreeBuilder builder(ctx);
    if (read_document_unpositioned(ctx, builder)) return builder.take_root();
  }
  // A fault: read again, following the position for the message.
  SaxContext ctx(text);
  TreeBuilder builder(ctx);
  auto end = read_value(ctx, builder);
  if (!end) return unexpected(std::move(end).error());
  // read_value stops after the first value, so text behind it has to be refused here; the quick
  // pass does this itself through its strict mode.
  if (auto trailing = check_trailing(text, *end); !trailing) return unexpected(std::move(trailing).error());
  return builder.take_root();
}

}  // namespace tvk::json
