/*
 * Pins down how parse_filter_json reads a filter document: tables of accepted texts with the trees
 * they give, tables of refused texts with their exact messages, and two tests of the nesting
 * limit. Each table row is the parameter of one run of a shared test body, and the row's name ends
 * the test's name. The refusals are grouped by where the fault lies: in the text or the outermost
 * tag, in a filter's fields, or inside a `filters` array. The groups also fix which fault is
 * reported when a text has several, and which messages carry a position.
 */
#include "core/filter.h"

#include <gtest/gtest.h>

#include <string>

namespace tvk {
namespace {

using Op = ComparisonOperator;

// Builds a tree of one node. The inner type given here selects the variant's alternative, which
// takes part in the comparison with the parsed tree.
Filter length(double value, Op op) { return Filter{Filter::Length{value, op}}; }
// Takes the children by value and moves the vector into the node. An empty list is valid and gives
// an And without children, which differs from an Or without children because the variant's index
// differs.
Filter all_of(std::vector<Filter> filters) { return Filter{Filter::And{std::move(filters)}}; }
Filter any_of(std::vector<Filter> filters) { return Filter{Filter::Or{std::move(filters)}}; }

// One row of the accepted table: the text must parse and give exactly the expected tree.
struct Accepted {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores and must
  // be unique within its table.
  const char* name;
  std::string text;
  Filter expected;
};
// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of the
// row type. Without it a row would be printed as the raw bytes of the struct.
void PrintTo(const Accepted& c, std::ostream* os) { *os << c.name; }

class AcceptedFilter : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedFilter, ReadsTree) {
  auto result = parse_filter_json(GetParam().text);
  // ASSERT rather than EXPECT: after a refusal there is no tree to dereference on the next line,
  // and the message tells why the text was refused.
  ASSERT_TRUE(result.has_value()) << result.error().message;
  // Compares the whole tree: the kind of each node, its fields, and the children in their order.
  EXPECT_EQ(*result, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, AcceptedFilter,
    ::testing::Values(
        Accepted{"object_form", R"({"type":"Length","value":100,"operator":">="})", length(100.0, Op::GreaterOrEqual)},
        Accepted{"tag_last_and_whitespace",
                 " \t\r\n{ \"value\" : 2.5 , \"operator\" : \"!=\" , \"type\" : \"Length\" }\n ",
                 length(2.5, Op::NotEqual)},
        Accepted{"positional_form", R"(["Length", 5, "<"])", length(5.0, Op::Less)},
        Accepted{
            "layer",
            R"({"type":"Layer","search":"Ton","classification":"lithography","operator":"contains","lang_id":"de"})",
            Filter{Filter::Layer{"Ton", Classification::Lithography, StringOperator::Contains, "de"}}},
        Accepted{"layer_positional", R"(["Layer", "", "stratigraphy", "equals", "xx-!!"])",
                 Filter{Filter::Layer{"", Classification::Stratigraphy, StringOperator::Equals, "xx-!!"}}},
        Accepted{"operator_as_object",
                 R"({"type":"Borehole","search":" a\"b\u00e9 ","operator":{"equals":null},"lang_id":"fr-CH"})",
                 Filter{Filter::Borehole{" a\"b\xC3\xA9 ", StringOperator::Equals, "fr-CH"}}},
        Accepted{"operator_object_with_empty_object", R"({"type":"Length","value":0,"operator":{"<=":{}}})",
                 length(0.0, Op::LessOrEqual)},
        Accepted{"unknown_and_foreign_members_ignored",
                 R"({"type":"Length","search":[1,{"x":null}],"value":-3,"Type":7,"extra":1,"extra":2,"operator":"="})",
                 length(-3.0, Op::Equal)},
        Accepted{"escaped_member_names", R"({"\u0074ype":"Length","val\u0075e":1,"operator":"="})",
                 length(1.0, Op::Equal)},
        Accepted{"integer_beyond_64_bits", R"({"type":"Length","value":123456789012345678901234567890,"operator":">"})",
                 length(123456789012345678901234567890.0, Op::Greater)},
        Accepted{"empty_and", R"({"type":"And","filters":[]})", all_of({})},
        Accepted{
            "nested_tags_by_number_and_both_forms",
            R"({"type":"Or","filters":[{"type":3,"filters":[]},["Length",1e2,"!="],[4,[]],{"filters":[],"type":"And"}]})",
            any_of({all_of({}), length(100.0, Op::NotEqual), any_of({}), all_of({})})},
        Accepted{"positional_and", R"(["And", [["Length", 1, ">"], {"type": "Length", "value": 9, "operator": "<"}]])",
                 all_of({length(1.0, Op::Greater), length(9.0, Op::Less)})}),
    [](const auto& info) { return std::string(info.param.name); });

// One row of a refused table. The message is compared in full, so a change of wording or position
// in the reader shows up here.
struct Refused {
  const char* name;
  std::string text;
  std::string message;
};
// A separate overload is needed for this row type, again so that a failure shows the row's name.
void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }

class RefusedFilter : public ::testing::TestWithParam<Refused> {};

// Shared by the three tables of refusals below; each instantiation adds its own prefix to the test
// names.
TEST_P(RefusedFilter, NamesFirstFault) {
  auto result = parse_filter_json(GetParam().text);
  // Stops if the text was accepted, since there would be no error to read.
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, GetParam().message);
}

// The tag names stand in the order of the variant's alternatives. Rows append a position for the
// outermost tag and nothing for a nested one.
const std::string kUnknownTag = "expected one of `Length`, `Layer`, `Borehole`, `And`, `Or`";

// Columns count the bytes read, including the one at fault. In {"type":3 the number is byte 9, so
// the message says column 9; the byte after it, read to find the number's end, does not count. In
// "value":01 the 0 is a complete number and the 1 a second token, refused at column 28 with its
// following comma read. The outermost tag is judged as soon as it is read: an unknown name wins
// over a later syntax fault, but a syntax fault before it wins over the tag. Missing fields are
// reported before trailing characters.
INSTANTIATE_TEST_SUITE_P(
    TextFaults, RefusedFilter,
    ::testing::Values(
        Refused{"empty", "", "EOF while parsing a value at line 1 column 0"},
        Refused{"whitespace_only", " \n\t", "EOF while parsing a value at line 2 column 1"},
        Refused{"byte_order_mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        Refused{"top_level_number", "5",
                "invalid type: integer `5`, expected internally tagged enum Filter at line 1 column 1"},
        Refused{"top_level_string", R"( "x")",
                "invalid type: string \"x\", expected internally tagged enum Filter at line 1 column 4"},
        Refused{"no_tag", R"({"Type":"Length","value":1,"operator":"="})", "missing field `type` at line 1 column 42"},
        Refused{"empty_array", "[\n]", "missing field `type` at line 2 column 1"},
        Refused{"tag_twice", R"({"type":"Length","type":"Length"})", "duplicate field `type` at line 1 column 23"},
        Refused{"tag_number_at_top", R"({"type":3,"filters":[]})",
                "invalid type: integer `3`, expected a variant name at line 1 column 9"},
        Refused{"tag_object", R"({"type":{"Length":null}})",
                "invalid type: map, expected a variant name at line 1 column 9"},
        Refused{"trailing_on_next_line", "[\"And\" , []] \n[]", "trailing characters at line 2 column 1"},
        Refused{"tag_case", R"({"type":"length","value":1,"operator":"="})",
                "unknown variant `length`, " + kUnknownTag + " at line 1 column 16"},
        Refused{"unknown_tag_wins_over_later_syntax", R"({"type":"Foo","x":[})",
                "unknown variant `Foo`, " + kUnknownTag + " at line 1 column 13"},
        Refused{"syntax_before_tag", R"({"x":[1,],"type":"Foo"})", "trailing comma at line 1 column 9"},
        Refused{"missing_colon", R"({"type" "Length"})", "expected `:` at line 1 column 16"},
        Refused{"bad_number", R"({"type":"Length","value":01,"operator":"="})",
                "expected `,` or `}` at line 1 column 28"},
        Refused{"text_ends_early", R"({"type":"Length","value":1)", "EOF while parsing an object at line 1 column 26"},
        Refused{"number_out_of_range", R"({"type":"Length","value":1e400,"operator":"="})",
                "number out of range at line 1 column 30"},
        Refused{"second_value", R"({"type":"And","filters":[]} {})", "trailing characters at line 1 column 29"},
        Refused{"trailing_character", R"(["And",[]]x)", "trailing characters at line 1 column 11"},
        Refused{"field_fault_before_trailing", R"({"type":"Length"} x)", "missing field `value`"}),
    [](const auto& info) { return std::string(info.param.name); });

// These messages carry no position. Missing fields are named in declaration order: without both
// `search` and `classification`, `search` is reported. A repeated field is refused even if both
// values are equal, unlike repeated unknown members. In the positional form the tag is left out of
// the count, so ["Length", 5, "<", 1] has length 3 where 2 are expected, and ["Length"] has length
// 0. An object given as operator needs exactly one member.
INSTANTIATE_TEST_SUITE_P(
    FieldFaults, RefusedFilter,
    ::testing::Values(
        Refused{"no_fields", R"({"type":"Length"})", "missing field `value`"},
        Refused{"first_missing_in_declaration_order", R"({"operator":"equals","type":"Layer","lang_id":"de"})",
                "missing field `search`"},
        Refused{"value_as_string", R"({"type":"Length","value":"100","operator":"<"})",
                "invalid type: string \"100\", expected a number"},
        Refused{"value_null", R"({"type":"Length","value":null,"operator":"<"})",
                "invalid type: null, expected a number"},
        Refused{"field_twice_equal_values", R"({"type":"Length","value":1,"operator":"<","value":1})",
                "duplicate field `value`"},
        Refused{"search_not_string", R"({"type":"Borehole","search":5,"operator":"equals","lang_id":"de"})",
                "invalid type: integer `5`, expected a string"},
        Refused{"lithology_spelling",
                R"({"type":"Layer","search":"a","classification":"lithology","operator":"equals","lang_id":"de"})",
                "unknown variant `lithology`, expected one of `stratigraphy`, `lithography`"},
        Refused{"unknown_comparison", R"(["Length", 1, "=="])",
                "unknown variant `==`, expected one of `=`, `!=`, `>`, `>=`, `<`, `<=`"},
        Refused{"operator_member_value", R"({"type":"Length","value":1,"operator":{"=":1}})",
                "invalid type: integer `1`, expected null"},
        Refused{"operator_two_members", R"({"type":"Length","value":1,"operator":{"=":null,"<":null}})",
                "invalid value: map, expected map with a single key"},
        Refused{"operator_no_member", R"({"type":"Length","value":1,"operator":{}})",
                "invalid value: map, expected map with a single key"},
        Refused{"operator_number", R"({"type":"Borehole","search":"","operator":1,"lang_id":""})",
                "invalid type: integer `1`, expected a string or an object"},
        Refused{"filters_not_array", R"({"type":"And","filters":{}})", "invalid type: map, expected an array"},
        Refused{"positional_wrong_order", R"(["Length", "<", 5])", "invalid type: string \"<\", expected a number"},
        Refused{"positional_too_long", R"(["Length", 5, "<", 1])", "invalid length 3, expected 2 elements"},
        Refused{"positional_too_short", R"(["Length"])",
                "invalid length 0, expected tuple variant Filter::Length with 2 elements"},
        Refused{"positional_too_short_layer", R"(["Layer", "a", "stratigraphy"])",
                "invalid length 2, expected tuple variant Filter::Layer with 4 elements"}),
    [](const auto& info) { return std::string(info.param.name); });

// Inside `filters` even a faulty tag is reported without a position. A number is accepted as tag
// only as an integer from 0 to 4: 5 is out of range, while -1 and 1.0 are refused as the wrong
// type. 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer holds, so it
// arrives as a floating point number and is worded with ".0". Elements are checked in order, so
// the second one's fault hides the third's.
INSTANTIATE_TEST_SUITE_P(
    NestedFaults, RefusedFilter,
    ::testing::Values(
        Refused{"index_too_large", R"({"type":"And","filters":[{"type":5}]})",
                "invalid value: integer `5`, expected variant index 0 <= i < 5"},
        Refused{"negative_index", R"({"type":"And","filters":[[-1,[]]]})",
                "invalid type: integer `-1`, expected a variant name"},
        Refused{"index_with_fraction", R"({"type":"And","filters":[{"type":1.0}]})",
                "invalid type: floating point `1.0`, expected a variant name"},
        Refused{"index_beyond_64_bits", R"({"type":"And","filters":[[18446744073709551616,[]]]})",
                "invalid type: floating point `18446744073709551616.0`, expected a variant name"},
        Refused{"element_not_filter", R"({"type":"Or","filters":[7]})",
                "invalid type: integer `7`, expected internally tagged enum Filter"},
        Refused{"nested_without_tag", R"({"type":"Or","filters":[{"filters":[]}]})", "missing field `type`"},
        Refused{"nested_empty_array", R"({"type":"Or","filters":[[]]})", "missing field `type`"},
        Refused{"nested_tag_twice", R"({"type":"Or","filters":[{"type":"And","type":"And","filters":[]}]})",
                "duplicate field `type`"},
        Refused{"nested_unknown_name", R"(["Or",[["Lenght",1,"<"]]])", "unknown variant `Lenght`, " + kUnknownTag},
        Refused{"first_bad_element_wins", R"(["Or",[["Length",1,"<"],["Length","1","<"],[9]]])",
                "invalid type: string \"1\", expected a number"}),
    [](const auto& info) { return std::string(info.param.name); });

// `depth` filters nested one inside another in the object form, the innermost a Length.
std::string nested_ands(int depth) {
  std::string text;
  // Starts at 1 because the Length is itself one of the filters: depth 64 writes 63 Ands, and
  // depth 1 writes the Length alone.
  for (int i = 1; i < depth; ++i) text += R"({"type":"And","filters":[)";
  text += R"({"type":"Length","value":1,"operator":"<"})";
  for (int i = 1; i < depth; ++i) text += "]}";
  return text;
}

// Checks both sides of the limit. It counts JSON levels, not filters: each And takes two, its
// object and its array, and the Length takes one.
TEST(FilterNesting, SixtyFourFiltersDeepAreReadAndOneMoreIsRefused) {
  // 63 Ands and a Length make 63 * 2 + 1 = 127 levels, the deepest nesting accepted.
  auto deepest = parse_filter_json(nested_ands(64));
  ASSERT_TRUE(deepest.has_value()) << deepest.error().message;
  // Walks down by pointer into the parsed tree, which outlives the loop, so no subtree is copied.
  const Filter* f = &*deepest;
  int depth = 1;
  while (auto* a = std::get_if<Filter::And>(&f->node)) {
    // Must come before front(), which is undefined on an empty vector.
    ASSERT_EQ(a->filters.size(), 1u);
    f = &a->filters.front();
    ++depth;
  }
  EXPECT_EQ(depth, 64);
  // The loop ends at the first node that is not an And; this makes sure it is the intended Length
  // and not some other kind.
  EXPECT_EQ(*f, length(1.0, Op::Less));

  // Now the 64th And's object is level 127 and its array would be level 128. Reading stops at that
  // bracket, before the Length is reached.
  auto too_deep = parse_filter_json(nested_ands(65));
  ASSERT_FALSE(too_deep.has_value());
  // The 128th level is the `filters` array of the 64th And.
  std::size_t column = 64 * std::string(R"({"type":"And","filters":[)").size();
  // The repeated prefix is 25 bytes long, so the fault lies at column 64 * 25 = 1600; the refused
  // bracket itself counts as read.
  EXPECT_EQ(too_deep.error().message, "recursion limit exceeded at line 1 column " + std::to_string(column));
}

// A member the filter does not use is still parsed, so its nesting counts towards the same limit.
TEST(FilterNesting, LimitCountsIgnoredMembers) {
  // Puts the given number of nested arrays into an unknown member. The outer object adds one
  // level.
  auto ignored = [](int arrays) {
    return R"({"type":"Length","value":1,"operator":"<","x":)" + std::string(arrays, '[') + std::string(arrays, ']') +
           "}";
  };
  // 1 + 126 = 127 levels are still read; one array more makes 128 and is refused.
  EXPECT_TRUE(parse_filter_json(ignored(126)).has_value());
  auto refused = parse_filter_json(ignored(127));
  ASSERT_FALSE(refused.has_value());
  // Only the start is compared, so the exact column is left open here.
  EXPECT_TRUE(refused.error().message.starts_with("recursion limit exceeded at line 1 column "))
      << refused.error().message;
}

}  // namespace
}  // namespace tvk
