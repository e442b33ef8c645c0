#pragma once
// A JSON tree that keeps what the document readers need and nlohmann's own tree loses: members in
// document order with repetitions, and integers apart from floats. Built through nlohmann's SAX
// interface with a limit of 127 nested levels and positions (line, column) for the reader's faults.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.h"

namespace tvk::json {

struct Value;
struct Member;
using Array = std::vector<Value>;
// Members in document order; a repeated name is kept as often as it stands.
using Object = std::vector<Member>;

// Numbers keep the form they were written in: a non-negative integer within 64 bits is `uint64_t`,
// a negative one within 64 bits `int64_t`; every other number (fraction, exponent, more than 64
// bits) is a `double`.
struct Value {
  std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object> data;

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(data); }
  bool is_number() const {
    return std::holds_alternative<std::int64_t>(data) || std::holds_alternative<std::uint64_t>(data) ||
           std::holds_alternative<double>(data);
  }
  // The number as a 64-bit float (integers rounded to the nearest one); requires is_number().
  double to_double() const;
  const std::string* string() const { return std::get_if<std::string>(&data); }
  const Array* array() const { return std::get_if<Array>(&data); }
  const Object* object() const { return std::get_if<Object>(&data); }
};

struct Member {
  std::string name;
  Value value;
};

// The value of the last member named `name`, or null when there is none.
const Value* find_last(const Object& object, std::string_view name);

// How faults name a value they did not expect: `string "abc"`, `integer `5``, `map`, ...
std::string describe(const Value& value);

// Wording of the readers' faults, shared so that every document speaks alike.
// "invalid type: <described value>, expected <expected>"
std::string invalid_type(const Value& value, std::string_view expected);
// "unknown variant `<received>`, expected one of `a`, `b`, ..." (or "expected `a`" for one name)
std::string unknown_variant(std::string_view received, std::span<const std::string_view> expected);
// The index of `name` in `names`, or -1.
int index_of(std::span<const std::string_view> names, std::string_view name);

// A choice among `names` written as a string holding the name, or as an object with a single
// member of that name whose value is null (or, with `accept_empty_object`, an empty object).
// With `repeated_names_once`, members repeating one name count as one (the document is read as a
// tree that keeps the last). Returns the name's index or the fault.
struct ChoiceRules {
  bool accept_empty_object = false;
  bool repeated_names_once = false;
};
Result<int, std::string> read_choice(const Value& value, std::span<const std::string_view> names, ChoiceRules rules);

// The value written as compact JSON text, object members in ascending byte order of their names
// and, for a repeated name, only its last occurrence (the reading that counts).
std::string to_compact_text(const Value& value);

// The deepest nesting of arrays and objects the readers accept.
inline constexpr int max_depth = 127;

// "<message> at line L column C" for the point `offset` bytes into `text`: lines count from 1,
// the column is the number of bytes read on that line (0 at its start).
std::string at_position(std::string_view message, std::string_view text, std::size_t offset);

// Parses one JSON document (whitespace may surround the value) into a tree. A fault's message is
// the reader's description followed by the position where reading stopped.
Result<Value, std::string> parse_tree(std::string_view text);

}  // namespace tvk::json
