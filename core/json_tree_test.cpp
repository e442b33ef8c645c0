// The JSON tree's faults as the filter and metadata readers report them, worded alike by both: the
// kind of fault in the system's own words, then the line and column where reading stopped.
#include <gtest/gtest.h>

#include <string>

#include "core/filter.h"
#include "core/metadata.h"

namespace tvk {
namespace {

struct Fault {
  const char* name;
  std::string value;  // a malformed JSON value, read as an ignored member
  std::string message;
  int column;  // where reading stopped within `value` (a number's next byte counts as read)
};
void PrintTo(const Fault& c, std::ostream* os) { *os << c.name; }

class JsonFault : public ::testing::TestWithParam<Fault> {};

std::string at(const std::string& message, int column) {
  return message + " at line 1 column " + std::to_string(column);
}

TEST_P(JsonFault, ReadsAlikeInFilterAndMetadata) {
  const Fault& f = GetParam();
  // The value stands in a member that each reader ignores, so only the JSON fault counts.
  const std::string filter_text = R"({"x":)" + f.value + "}";
  auto filter = parse_filter_json(filter_text);
  ASSERT_FALSE(filter.has_value());
  EXPECT_EQ(filter.error().message, at(f.message, 5 + f.column)) << filter_text;

  const std::string metadata_text = R"([{"x":)" + f.value + "}]";
  auto metadata = read_metadata_json<BoreholeMetadataCategory>(metadata_text);
  ASSERT_FALSE(metadata.has_value());
  EXPECT_EQ(metadata.error().message, at(f.message, 6 + f.column)) << metadata_text;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Texts, JsonFault,
    ::testing::Values(
        Fault{"lone_leading_surrogate", R"("\ud800")", "lone leading surrogate in hex escape", 8},
        Fault{"leading_surrogate_before_other_escape", R"("\ud800\u0041")", "lone leading surrogate in hex escape", 13},
        Fault{"lone_trailing_surrogate", R"("\udc00")", "lone trailing surrogate in hex escape", 7},
        Fault{"short_unicode_escape", R"("\u12")", "invalid escape", 6},
        Fault{"unknown_escape", R"("\q")", "invalid escape", 3},
        Fault{"control_character", "\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string", 3},
        Fault{"invalid_utf8_in_string", "\"\xFF\"", "invalid UTF-8", 2},
        Fault{"invalid_utf8_outside_string", "\xFF", "expected value", 1},
        Fault{"bad_literal", "tru", "expected value", 4},
        Fault{"comment", "/*x*/1", "expected value", 1},
        Fault{"lone_minus", "-", "invalid number", 2},
        Fault{"fraction_without_digits", "1.}", "invalid number", 3},
        Fault{"exponent_without_digits", "1e", "invalid number", 3},
        Fault{"leading_zero", "01", "expected `,` or `}`", 3},
        Fault{"array_trailing_comma", "[1,]", "trailing comma", 4},
        Fault{"object_trailing_comma", R"({"a":1,})", "trailing comma", 8},
        Fault{"array_missing_value", "[,]", "expected value", 2},
        Fault{"array_closed_by_brace", "[1,}", "expected value", 4},
        Fault{"array_missing_comma", "[1 2]", "expected `,` or `]`", 5},
        Fault{"object_missing_colon", R"({"a" 1})", "expected `:`", 7},
        Fault{"object_key_not_string", "{1:2}", "key must be a string", 3},
        Fault{"object_missing_comma", R"({"a":1 "b":2})", "expected `,` or `}`", 10}),
    // clang-format on
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tvk
