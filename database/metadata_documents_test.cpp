/*
 * Pins down how parse_metadata_json treats good documents and three grades of bad ones. A value
 * that does not fit its type is left absent and its entry stays, without a log event. A breach in
 * the shape of an entry or of the document empties the whole list and logs one warning. Text that
 * cannot be decoded as JSON comes back as an error, again without a warning. Two parameterised
 * suites cover the first two grades; plain tests cover the third, the positions, the categories of
 * each owner and the copying of values. Where events are checked, the log capture is opened before
 * the parse.
 */
#include "database/metadata_documents.h"

#include <gtest/gtest.h>

#include "helpers/log/log.h"

namespace tvk {
namespace {

using db::parse_metadata_json;

// Must stay equal to the target in log_invalid_metadata: with another name the captures would find
// nothing, and the checks that no event was logged would pass without testing anything.
constexpr std::string_view kTarget = "tvk_borehole_core::types";

// literal and key wrap the same kind of text in different types, so a case states which of the two
// string kinds it expects.
MetadataValue literal(std::string s) { return MetadataValue{LiteralString{std::move(s)}}; }
MetadataValue key(std::string s) { return MetadataValue{TranslatableString{std::move(s)}}; }
// No label becomes a null pointer; a given one moves into an allocation of its own. In the JSON a
// label may be an object with type and value or a pair of the two, and in a pair the type may be
// an index: [0,7] reads as the integer 7, while index 8 is out of range and makes the whole link
// absent.
MetadataValue link(std::string href, std::optional<MetadataValue> label) {
  return MetadataValue{Link(std::move(href), label ? std::make_unique<MetadataValue>(std::move(*label)) : nullptr)};
}
// ns is the fraction of the second in nanoseconds: ".5" gives 500000000, and ".1234567899" gives
// 123456789, as the tenth digit is cut and not rounded. Hour, minute and second must fit in a
// byte, since the casts would wrap a larger number silently. A year of more than four digits needs
// a sign in the text: "+012345" reads as 12345, but "12345" makes the value absent.
MetadataValue timestamp(Date d, int h, int m, int s, std::uint32_t ns) {
  return MetadataValue{
      Timestamp{d, static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(m), static_cast<std::uint8_t>(s), ns}};
}
// Month and day are narrowed to a byte, while the year keeps its sign and 32 bits. The cases check
// the day against the calendar: 29 February reads in 2024 but not in 2023, nor in 1900, a century
// year not divisible by 400.
MetadataValue date(std::int32_t y, int m, int d) {
  return MetadataValue{Date{y, static_cast<std::uint8_t>(m), static_cast<std::uint8_t>(d)}};
}

// The name becomes part of the test's name, so it must be unique in the suite and hold only
// letters, digits and underscores. An expected value of nullopt means that the value is dropped
// and the entry kept.
struct ValueCase {
  const char* name;
  // Spliced in as raw text after the label, so it needs no leading comma and must be well-formed
  // JSON; otherwise the parse returns an error and the case fails before its value is compared.
  std::string members;  // the entry's members besides "label"
  std::optional<MetadataValue> expected;
};
// gtest finds this overload through the argument's namespace; without it a failure would print the
// bytes of the struct.
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

class MetadataValueKinds : public ::testing::TestWithParam<ValueCase> {};

// Every case is one entry; an unreadable value leaves the entry in the list, silently.
TEST_P(MetadataValueKinds, ReadsValueOrLeavesItAbsent) {
  log::ScopedCapture capture;
  // The case "integer" becomes [{"label":"l","type":"integer","value":-5}].
  auto doc = parse_metadata_json<BoreholeMetadataCategory>(R"([{"label":"l",)" + GetParam().members + "}]");
  ASSERT_TRUE(doc.has_value()) << doc.error().message;
  // Stops the test when the entry was lost, as front() needs one.
  ASSERT_EQ(doc->size(), 1u);
  // Compares the type as well as the number. 9223372036854775807, the largest signed 64-bit
  // integer, reads as an integer; one more is absent and does not turn into a float.
  EXPECT_EQ(doc->front().value, GetParam().expected);
  EXPECT_TRUE(capture.events_of(kTarget).empty());
}

// Numbers convert in one direction only: a float takes the integer 3 as 3.0, but an integer
// refuses 1.0 and 1e2 although both are whole. The type may be a string or an object with a single
// member whose value is null or {}; names match by exact case, and an index is refused here,
// unlike in a label pair. Members may come in any order, and the last of a repeated one counts:
// "bool" followed by "literal_string" reads "x" as a literal.
INSTANTIATE_TEST_SUITE_P(
    Values, MetadataValueKinds,
    ::testing::Values(
        ValueCase{"integer", R"("type":"integer","value":-5)", MetadataValue{std::int64_t{-5}}},
        ValueCase{"integer_max", R"("type":"integer","value":9223372036854775807)",
                  MetadataValue{std::int64_t{9223372036854775807}}},
        ValueCase{"integer_beyond_64_bits", R"("type":"integer","value":9223372036854775808)", std::nullopt},
        ValueCase{"integer_with_fraction", R"("type":"integer","value":1.0)", std::nullopt},
        ValueCase{"integer_with_exponent", R"("type":"integer","value":1e2)", std::nullopt},
        ValueCase{"integer_as_string", R"("type":"integer","value":"5")", std::nullopt},
        ValueCase{"float_from_integer", R"("type":"float","value":3)", MetadataValue{3.0}},
        ValueCase{"float", R"("value":-2.5e-3,"type":"float")", MetadataValue{-2.5e-3}},
        ValueCase{"float_from_unsigned", R"("type":"float","value":18446744073709551615)",
                  MetadataValue{18446744073709551615.0}},
        ValueCase{"bool", R"("type":"bool","value":false)", MetadataValue{false}},
        ValueCase{"bool_as_number", R"("type":"bool","value":1)", std::nullopt},
        ValueCase{"translatable_string", R"("type":"translatable_string","value":"k.a")", key("k.a")},
        ValueCase{"literal_string", R"("type":"literal_string","value":"\u00e9 x")", literal("\xC3\xA9 x")},
        ValueCase{"string_as_number", R"("type":"literal_string","value":5)", std::nullopt},
        ValueCase{"kind_as_object_null", R"("type":{"bool":null},"value":true)", MetadataValue{true}},
        ValueCase{"kind_as_object_empty", R"("type":{"bool":{}},"value":true)", MetadataValue{true}},
        ValueCase{"kind_as_object_other", R"("type":{"bool":1},"value":true)", std::nullopt},
        ValueCase{"kind_as_object_two_members", R"("type":{"bool":null,"float":null},"value":true)", std::nullopt},
        ValueCase{"kind_unknown", R"("type":"number","value":1)", std::nullopt},
        ValueCase{"kind_case", R"("type":"Integer","value":1)", std::nullopt},
        ValueCase{"kind_as_index", R"("type":0,"value":1)", std::nullopt},
        ValueCase{"no_value", R"("type":"bool")", std::nullopt}, ValueCase{"no_type", R"("value":true)", std::nullopt},
        ValueCase{"unknown_members_ignored", R"("type":"bool","value":true,"extra":[1,{}])", MetadataValue{true}},
        ValueCase{"repeated_member_last_counts", R"("type":"bool","value":"x","type":"literal_string")", literal("x")},
        ValueCase{"timestamp", R"("type":"timestamp","value":"2023-05-06T07:08:09")",
                  timestamp({2023, 5, 6}, 7, 8, 9, 0)},
        ValueCase{"timestamp_fraction_cut_after_nine_digits",
                  R"("type":"timestamp","value":"2023-05-06T07:08:09.1234567899")",
                  timestamp({2023, 5, 6}, 7, 8, 9, 123456789)},
        ValueCase{"timestamp_short_fraction", R"("type":"timestamp","value":"2023-05-06T07:08:09.5")",
                  timestamp({2023, 5, 6}, 7, 8, 9, 500000000)},
        ValueCase{"timestamp_spaces_and_short_fields", R"("type":"timestamp","value":" 2023 - 5 -6 T 7: 8 :9.25 ")",
                  timestamp({2023, 5, 6}, 7, 8, 9, 250000000)},
        ValueCase{"timestamp_signed_long_year", R"("type":"timestamp","value":"+012345-01-01T00:00:00")",
                  timestamp({12345, 1, 1}, 0, 0, 0, 0)},
        ValueCase{"timestamp_negative_year", R"("type":"timestamp","value":"-44-03-15T12:00:00")",
                  timestamp({-44, 3, 15}, 12, 0, 0, 0)},
        // A leap second becomes the next second, carrying into the next day and year.
        ValueCase{"timestamp_leap_second", R"("type":"timestamp","value":"2016-12-31T23:59:60.5")",
                  timestamp({2017, 1, 1}, 0, 0, 0, 500000000)},
        ValueCase{"timestamp_zone_letter", R"("type":"timestamp","value":"2023-05-06T07:08:09Z")", std::nullopt},
        ValueCase{"timestamp_offset", R"("type":"timestamp","value":"2023-05-06T07:08:09+01:00")", std::nullopt},
        ValueCase{"timestamp_space_for_t", R"("type":"timestamp","value":"2023-05-06 07:08:09")", std::nullopt},
        ValueCase{"timestamp_lower_t", R"("type":"timestamp","value":"2023-05-06t07:08:09")", std::nullopt},
        ValueCase{"timestamp_space_before_fraction", R"("type":"timestamp","value":"2023-05-06T07:08:09 .5")",
                  std::nullopt},
        ValueCase{"timestamp_empty_fraction", R"("type":"timestamp","value":"2023-05-06T07:08:09.")", std::nullopt},
        ValueCase{"timestamp_hour_24", R"("type":"timestamp","value":"2023-05-06T24:00:00")", std::nullopt},
        ValueCase{"timestamp_second_61", R"("type":"timestamp","value":"2023-05-06T07:08:61")", std::nullopt},
        ValueCase{"timestamp_30_february", R"("type":"timestamp","value":"2023-02-30T00:00:00")", std::nullopt},
        ValueCase{"timestamp_five_digit_year_unsigned", R"("type":"timestamp","value":"12345-01-01T00:00:00")",
                  std::nullopt},
        ValueCase{"timestamp_three_digit_minute", R"("type":"timestamp","value":"2023-05-06T07:008:09")", std::nullopt},
        ValueCase{"date", R"("type":"date","value":"2024-02-29")", date(2024, 2, 29)},
        ValueCase{"date_short_fields_trailing_space", R"("type":"date","value":"2023-1-2 ")", date(2023, 1, 2)},
        ValueCase{"date_29_february_common_year", R"("type":"date","value":"2023-02-29")", std::nullopt},
        ValueCase{"date_1900_not_leap", R"("type":"date","value":"1900-02-29")", std::nullopt},
        ValueCase{"date_with_time", R"("type":"date","value":"2023-01-02T00:00:00")", std::nullopt},
        ValueCase{"date_month_13", R"("type":"date","value":"2023-13-01")", std::nullopt},
        ValueCase{"link_with_label",
                  R"("type":"link","value":{"href":"https://x/y","label":{"type":"literal_string","value":"Y"},"x":1})",
                  link("https://x/y", literal("Y"))},
        ValueCase{"link_null_label", R"("type":"link","value":{"href":"h","label":null})", link("h", std::nullopt)},
        ValueCase{"link_no_label", R"("type":"link","value":{"href":"h"})", link("h", std::nullopt)},
        ValueCase{"link_label_as_pair", R"("type":"link","value":{"href":"h","label":["translatable_string","k"]})",
                  link("h", key("k"))},
        ValueCase{"link_label_as_indexed_pair", R"("type":"link","value":{"href":"h","label":[0,7]})",
                  link("h", MetadataValue{std::int64_t{7}})},
        ValueCase{"link_label_index_too_large", R"("type":"link","value":{"href":"h","label":[8,7]})", std::nullopt},
        ValueCase{"link_as_pair", R"("type":"link","value":["h",null])", link("h", std::nullopt)},
        ValueCase{"link_pair_too_short", R"("type":"link","value":["h"])", std::nullopt},
        ValueCase{
            "link_in_link",
            R"("type":"link","value":{"href":"a","label":{"type":"link","value":["b",{"value":"c","type":"literal_string"}]}})",
            link("a", link("b", literal("c")))},
        ValueCase{"link_without_href", R"("type":"link","value":{"label":null})", std::nullopt},
        ValueCase{"link_unreadable_label",
                  R"("type":"link","value":{"href":"h","label":{"type":"integer","value":1.5}})", std::nullopt},
        ValueCase{"link_label_triple", R"("type":"link","value":{"href":"h","label":["literal_string","a","b"]})",
                  std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MetadataDocument, ReadsEntriesWithPositionsInDocumentOrder) {
  log::ScopedCapture capture;
  // The third entry puts positions before label and names masterData twice, once on each side of
  // an object form, to show that member order is free.
  auto doc = parse_metadata_json<BoreholeMetadataCategory>(
      R"([{"label":"a"},
          {"label":"b","positions":[]},
          {"positions":["masterData",{"metadata":null},"masterData"],"label":"c","type":"bool","value":true}])");
  ASSERT_TRUE(doc.has_value());
  using C = BoreholeMetadataCategory;
  // Missing positions mean Metadata, but an empty array stays empty, so the two must not be
  // treated alike. Repeated positions are kept in their order, not merged into a set.
  MetadataEntries<C> expected = {
      {"a", std::nullopt, {C::Metadata}},
      {"b", std::nullopt, {}},
      {"c", MetadataValue{true}, {C::MasterData, C::Metadata, C::MasterData}},
  };
  EXPECT_EQ(*doc, expected);
  EXPECT_TRUE(capture.events_of(kTarget).empty());

  // The category parameter selects which position names are known; these two are unknown to a
  // borehole.
  auto layer =
      parse_metadata_json<LayerMetadataCategory>(R"([{"label":"x","positions":["lithology","stratigraphy"]}])");
  ASSERT_TRUE(layer.has_value());
  ASSERT_EQ(layer->size(), 1u);
  EXPECT_EQ(layer->front().positions, (std::vector<LayerMetadataCategory>{LayerMetadataCategory::Lithology,
                                                                          LayerMetadataCategory::Stratigraphy}));
}

// The name serves only the suite and the printing of a case, so direct calls of expect_invalid may
// leave it empty.
struct InvalidCase {
  const char* name;
  std::string document;
  std::string warning;  // the event's whole message
};
void PrintTo(const InvalidCase& c, std::ostream* os) { *os << c.name; }

// Returns void because the ASSERT macros require it. A failed one leaves only this function, and
// the calling test goes on.
template <class Category>
void expect_invalid(const InvalidCase& c) {
  // Opened anew in each call, so that a test with several documents still counts one event for
  // each.
  log::ScopedCapture capture;
  auto doc = parse_metadata_json<Category>(c.document);
  ASSERT_TRUE(doc.has_value()) << doc.error().message;
  EXPECT_TRUE(doc->empty());
  auto events = capture.events_of(kTarget);
  // Guards the indexing below and also catches a document that is reported twice.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::Warn);
  EXPECT_EQ(events[0].message, c.warning);
}

class InvalidBoreholeDocument : public ::testing::TestWithParam<InvalidCase> {};
TEST_P(InvalidBoreholeDocument, WarnsAndReadsNoEntries) { expect_invalid<BoreholeMetadataCategory>(GetParam()); }

// The document follows this prefix as compact JSON, then ". Parsing failed with " and the reason.
const std::string kWarn = "Found invalid JSON metadata: ";

// One bad entry discards the good ones too: {"label":5} takes {"label":"a"} with it. In a reason a
// number or string shows its value, as in integer `5`, while an array or object is named only as
// sequence or map. A position given as an object needs exactly one member and that member must be
// null; {} is refused there, although the type of a value accepts it.
INSTANTIATE_TEST_SUITE_P(
    Documents, InvalidBoreholeDocument,
    ::testing::Values(
        InvalidCase{"object", R"({"label":"a"})",
                    kWarn + R"({"label":"a"}. Parsing failed with invalid type: map, expected a sequence)"},
        InvalidCase{"string", R"("x")",
                    kWarn + R"("x". Parsing failed with invalid type: string "x", expected a sequence)"},
        InvalidCase{"number", "5", kWarn + "5. Parsing failed with invalid type: integer `5`, expected a sequence"},
        InvalidCase{"null", "null", kWarn + "null. Parsing failed with invalid type: null, expected a sequence"},
        InvalidCase{
            "one_bad_entry_discards_all", R"([{"label":"a"},{"label":5}])",
            kWarn + R"([{"label":"a"},{"label":5}]. Parsing failed with invalid type: integer `5`, expected a string)"},
        InvalidCase{"no_label", R"([{"type":"bool","value":true}])",
                    kWarn + R"([{"type":"bool","value":true}]. Parsing failed with missing field `label`)"},
        InvalidCase{
            "element_not_object", R"([{"label":"a"},[]])",
            kWarn + R"([{"label":"a"},[]]. Parsing failed with invalid type: sequence, expected struct MetadataEntry)"},
        InvalidCase{
            "positions_not_array", R"([{"label":"a","positions":"metadata"}])",
            kWarn +
                R"([{"label":"a","positions":"metadata"}]. Parsing failed with invalid type: string "metadata", expected a sequence)"},
        InvalidCase{
            "position_unknown", R"([{"label":"a","positions":["lithology"]}])",
            kWarn +
                R"([{"label":"a","positions":["lithology"]}]. Parsing failed with unknown variant `lithology`, expected one of `metadata`, `masterData`)"},
        InvalidCase{
            "position_member_not_null", R"([{"label":"a","positions":[{"metadata":{}}]}])",
            kWarn +
                R"([{"label":"a","positions":[{"metadata":{}}]}]. Parsing failed with invalid type: map, expected null)"},
        InvalidCase{
            "position_two_members", R"([{"label":"a","positions":[{"metadata":null,"masterData":null}]}])",
            kWarn +
                R"([{"label":"a","positions":[{"masterData":null,"metadata":null}]}]. Parsing failed with invalid value: map, expected map with a single key)"},
        InvalidCase{
            "position_number", R"([{"label":"a","positions":[1]}])",
            kWarn +
                R"([{"label":"a","positions":[1]}]. Parsing failed with invalid type: integer `1`, expected a string or an object)"},
        // The text shows the document as read: members by name, a repeated member once (its last value).
        InvalidCase{
            "compact_text_sorted_and_deduplicated",
            "[ {\"z\": [1.5, true, null, -2], \"label\": 1, \"a\": {\"b\": 1, \"b\": \"\\u0007\"}} ]",
            kWarn +
                R"([{"a":{"b":"\u0007"},"label":1,"z":[1.5,true,null,-2]}]. Parsing failed with invalid type: integer `1`, expected a string)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MetadataDocument, CategoriesDependOnTheOwner) {
  // The reason lists the names known to the owner, and their order is part of the compared text.
  expect_invalid<LayerMetadataCategory>(
      {"", R"([{"label":"a","positions":["masterData"]}])",
       kWarn +
           R"([{"label":"a","positions":["masterData"]}]. Parsing failed with unknown variant `masterData`, expected one of `metadata`, `stratigraphy`, `lithology`)"});
  // With a single known name the reason says "expected" without "one of".
  expect_invalid<LayerLithologyMetadataCategory>(
      {"", R"([{"label":"a","positions":["stratigraphy"]}])",
       kWarn +
           R"([{"label":"a","positions":["stratigraphy"]}]. Parsing failed with unknown variant `stratigraphy`, expected `metadata`)"});
  // The string and the object form of a position may be mixed in one array, and both count, which
  // gives two positions.
  auto lithology = parse_metadata_json<LayerLithologyMetadataCategory>(
      R"([{"label":"a","positions":["metadata",{"metadata":null}]}])");
  ASSERT_TRUE(lithology.has_value());
  EXPECT_EQ(lithology->front().positions.size(), 2u);
}

TEST(MetadataDocument, UndecodableValueIsAnErrorNotAWarning) {
  log::ScopedCapture capture;
  struct Case {
    std::string text;
    std::string message;
  };
  // The columns count from 1 and point at the character where reading stopped. In the second text
  // 1e400 fills columns 38 to 42; it exceeds the range of a double, so the whole document fails,
  // where a value of merely the wrong type would only be dropped. The third fails at its 128th
  // opening bracket, before any closing one is read. In the fourth, column 4 is the second array,
  // after one complete value and a space.
  const Case cases[] = {
      {"[", "EOF while parsing a value at line 1 column 1"},
      {"[{\"label\":\"a\",\"type\":\"float\",\"value\":1e400}]", "number out of range at line 1 column 42"},
      {std::string(128, '[') + std::string(128, ']'), "recursion limit exceeded at line 1 column 128"},
      {"[] []", "trailing characters at line 1 column 4"},
  };
  for (const Case& c : cases) {
    auto doc = parse_metadata_json<BoreholeMetadataCategory>(c.text);
    ASSERT_FALSE(doc.has_value()) << c.message;
    EXPECT_EQ(doc.error().message, c.message);
  }
  // One capture spans all the cases, so a warning from any of them fails here.
  EXPECT_TRUE(capture.events_of(kTarget).empty());
}

TEST(MetadataValue, CopiesOwnNestedLinks) {
  // Two links deep, so that a copy has to duplicate a label inside a label.
  MetadataValue original = link("a", link("b", literal("c")));
  MetadataValue copy = original;
  EXPECT_EQ(copy, original);
  // Changes the inner href of the copy from "b". If the copy shared its label with the original,
  // both would change, and the comparison below would still find them equal.
  std::get<Link>(std::get<Link>(copy.content).label->content).href = "changed";
  EXPECT_NE(copy, original);
  // The kind is that of the outermost value, whatever its label holds.
  EXPECT_EQ(copy.kind(), "link");
}

}  // namespace
}  // namespace tvk
