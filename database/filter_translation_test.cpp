// Golden texts of the filter translation, one row per filter shape.
#include "database/filter_translation.h"

#include <gtest/gtest.h>

#include "database/testing/golden.h"
#include "helpers/log/log.h"

namespace tvk::db {
namespace {

using testing::params_of;

// The operator comes first here but second in Filter::Length, whose aggregate order is value, then
// operator.
Filter length(ComparisonOperator op, double v) { return Filter{Filter::Length{v, op}}; }
Filter borehole(std::string search, StringOperator op, std::string lang) {
  return Filter{Filter::Borehole{std::move(search), op, std::move(lang)}};
}
// The arguments follow the field order of Filter::Layer; the braces initialise by position, so
// reordering those fields would affect this helper.
Filter layer(std::string search, Classification c, StringOperator op, std::string lang) {
  return Filter{Filter::Layer{std::move(search), c, op, std::move(lang)}};
}
// An empty list is allowed and gives a group without members.
Filter all(std::vector<Filter> f) { return Filter{Filter::And{std::move(f)}}; }
Filter any(std::vector<Filter> f) { return Filter{Filter::Or{std::move(f)}}; }

// The name search S over one translation table with its two patterns at $a and $a+1.
std::string S(const std::string& table, const std::string& op, int a) {
  // Reproduces the writer's text byte for byte, including parentheses and long_name before
  // short_name. S with a = 4 uses $4 and $5, so whatever follows it in the statement starts at $6.
  return "((LOWER(\"" + table + "\".\"long_name\")" + op + "LOWER($" + std::to_string(a) + ")) OR (LOWER(\"" + table +
         "\".\"short_name\")" + op + "LOWER($" + std::to_string(a + 1) + ")))";
}

// Placeholders: $1 and $2 are the patterns and $3 the requested language; $4 is that language
// again inside NOT EXISTS, which is why the second search starts at $5; $7 is the default
// language.
const std::string kBoreholeContains =
    R"~((("boreholes"."id" = ANY(SELECT "borehole_translations"."id" FROM "borehole_translations" WHERE ()~" +
    S("borehole_translations", " LIKE ", 1) +
    R"~( AND ("borehole_translations"."lang_id" = $3)))) OR ( NOT (EXISTS (SELECT "borehole_translations"."id", "borehole_translations"."lang_id", "borehole_translations"."long_name", "borehole_translations"."short_name" FROM "borehole_translations" WHERE (("borehole_translations"."id" = "boreholes"."id") AND ("borehole_translations"."lang_id" = $4)))) AND ("boreholes"."id" = ANY(SELECT "borehole_translations"."id" FROM "borehole_translations" WHERE ()~" +
    S("borehole_translations", " LIKE ", 5) + R"~( AND ("borehole_translations"."lang_id" = $7)))))))~";

// Here the second search follows directly on $3 and so starts at $4. $6 is the default language,
// and the requested one returns last as $7 in the aliased sub-select. The joins are nested because
// names reach the layers through layer_lithologies.
const std::string kLithologyEquals =
    R"~((("boreholes"."id" = ANY(SELECT "layers"."borehole_id" FROM ("lithology_translations" INNER JOIN ("layer_lithologies" INNER JOIN "layers" ON ("layers"."layer_id" = "layer_lithologies"."layer_id")) ON ("layer_lithologies"."key" = "lithology_translations"."key")) WHERE ()~" +
    S("lithology_translations", " = ", 1) +
    R"~( AND ("lithology_translations"."lang_id" = $3)))) OR ("boreholes"."id" = ANY(SELECT "layers"."borehole_id" FROM ("lithology_translations" INNER JOIN ("layer_lithologies" INNER JOIN "layers" ON ("layers"."layer_id" = "layer_lithologies"."layer_id")) ON ("layer_lithologies"."key" = "lithology_translations"."key")) WHERE (()~" +
    S("lithology_translations", " = ", 4) +
    R"~( AND ("lithology_translations"."lang_id" = $6)) AND ("lithology_translations"."key" != ALL(SELECT "litho_alias"."key" FROM "lithology_translations" AS "litho_alias" WHERE ("litho_alias"."lang_id" = $7))))))))~";

// The same form and placeholder order as the lithology text, with a single join, because "layers"
// holds the stratigraphy key itself.
const std::string kStratigraphyContains =
    R"~((("boreholes"."id" = ANY(SELECT "layers"."borehole_id" FROM ("stratigraphy_translations" INNER JOIN "layers" ON ("layers"."stratigraphy" = "stratigraphy_translations"."key")) WHERE ()~" +
    S("stratigraphy_translations", " LIKE ", 1) +
    R"~( AND ("stratigraphy_translations"."lang_id" = $3)))) OR ("boreholes"."id" = ANY(SELECT "layers"."borehole_id" FROM ("stratigraphy_translations" INNER JOIN "layers" ON ("layers"."stratigraphy" = "stratigraphy_translations"."key")) WHERE (()~" +
    S("stratigraphy_translations", " LIKE ", 4) +
    R"~( AND ("stratigraphy_translations"."lang_id" = $6)) AND ("stratigraphy_translations"."key" != ALL(SELECT "strati_alias"."key" FROM "stratigraphy_translations" AS "strati_alias" WHERE ("strati_alias"."lang_id" = $7))))))))~";

// One row of the table: the filter, the exact statement text, and the bound values as params_of
// prints them, with the SQL type before the value and text in quotes. The name only labels a
// failure.
struct Golden {
  const char* name;
  Filter filter;
  std::string sql;
  std::vector<std::string> params;
};

TEST(FilterTranslation, GoldenTexts) {
  // The pattern for a Contains search of Ab. Its capitals stay, since lowering is left to the SQL.
  const std::string p = "text:\"%Ab%\"";
  // clang-format off
  const Golden cases[] = {
      {"length =", length(ComparisonOperator::Equal, 5), R"~(("boreholes"."total_length" = $1))~",
       {"double precision:5"}},
      {"length !=", length(ComparisonOperator::NotEqual, 1.25), R"~(("boreholes"."total_length" != $1))~",
       {"double precision:1.25"}},
      {"length >", length(ComparisonOperator::Greater, -3), R"~(("boreholes"."total_length" > $1))~",
       {"double precision:-3"}},
      {"length >=", length(ComparisonOperator::GreaterOrEqual, 0), R"~(("boreholes"."total_length" >= $1))~",
       {"double precision:0"}},
      {"length <", length(ComparisonOperator::Less, 7), R"~(("boreholes"."total_length" < $1))~",
       {"double precision:7"}},
      {"length <=", length(ComparisonOperator::LessOrEqual, 8), R"~(("boreholes"."total_length" <= $1))~",
       {"double precision:8"}},
      {"borehole contains, language subtag only", borehole("Ab", StringOperator::Contains, "en-us"), kBoreholeContains,
       {p, p, "text:\"en\"", "text:\"en\"", p, p, "text:\"de\""}},
      {"lithology equals, whole identifier", layer("a%_b", Classification::Lithography, StringOperator::Equals, "de-ch"),
       kLithologyEquals,
       {"text:\"a%_b\"", "text:\"a%_b\"", "text:\"de-CH\"", "text:\"a%_b\"", "text:\"a%_b\"", "text:\"de\"",
        "text:\"de-CH\""}},
      {"stratigraphy contains", layer("Ab", Classification::Stratigraphy, StringOperator::Contains, "fr"),
       kStratigraphyContains, {p, p, "text:\"fr\"", p, p, "text:\"de\"", "text:\"fr\""}},
      {"empty And", all({}), "$1", {"boolean:true"}},
      {"empty Or", any({}), "$1", {"boolean:true"}},
      {"Or of one", any({length(ComparisonOperator::Less, 1)}), R"~(("boreholes"."total_length" < $1))~",
       {"double precision:1"}},
      {"And of three",
       all({length(ComparisonOperator::Greater, 1), length(ComparisonOperator::Less, 2),
            length(ComparisonOperator::NotEqual, 3)}),
       R"~(((("boreholes"."total_length" > $1) AND ("boreholes"."total_length" < $2)) AND ("boreholes"."total_length" != $3)))~",
       {"double precision:1", "double precision:2", "double precision:3"}},
      {"nested Or inside And with an empty member",
       all({any({length(ComparisonOperator::Equal, 1), length(ComparisonOperator::Equal, 2)}), any({})}),
       R"~(((("boreholes"."total_length" = $1) OR ("boreholes"."total_length" = $2)) AND $3))~",
       {"double precision:1", "double precision:2", "boolean:true"}},
  };
  // clang-format on
  for (const auto& c : cases) {
    // The default language is de in every row, so a name condition shows text:"de" where it falls
    // back, whatever language the filter asked for.
    auto condition = filter_to_expression(c.filter, *parse_language_id("de"));
    // Ends the whole test on failure, because the lines below dereference the result.
    ASSERT_TRUE(condition) << c.name;
    // Placeholders get their final numbers in the finished statement, so only here can the text
    // and the values be compared.
    auto st = condition->finish();
    ASSERT_TRUE(st) << c.name;
    EXPECT_EQ(st->sql, c.sql) << c.name;
    EXPECT_EQ(params_of(*st), c.params) << c.name;
    // Ties the counter's constants to the values really bound. A change to a form that adds or
    // drops a bind fails here.
    EXPECT_EQ(filter_parameter_count(c.filter), c.params.size()) << c.name;
  }
}

TEST(FilterTranslation, LayerNameConditionsOverLayers) {
  const auto de = *parse_language_id("de");
  // Lithography takes the form with the aliased sub-select, even though the outer table is now
  // "layers".
  auto litho =
      layer_name_condition(Filter::Layer{"x", Classification::Lithography, StringOperator::Contains, "en"}, de);
  ASSERT_TRUE(litho);
  auto st = litho->finish();
  // The outer column is the layer's own id, and the source joins only layer_lithologies; "layers"
  // does not appear inside the sub-selects.
  EXPECT_EQ(
      st->sql,
      R"~((("layers"."layer_id" = ANY(SELECT "layer_lithologies"."layer_id" FROM ("lithology_translations" INNER JOIN "layer_lithologies" ON ("layer_lithologies"."key" = "lithology_translations"."key")) WHERE ()~" +
          S("lithology_translations", " LIKE ", 1) +
          R"~( AND ("lithology_translations"."lang_id" = $3)))) OR ("layers"."layer_id" = ANY(SELECT "layer_lithologies"."layer_id" FROM ("lithology_translations" INNER JOIN "layer_lithologies" ON ("layer_lithologies"."key" = "lithology_translations"."key")) WHERE (()~" +
          S("lithology_translations", " LIKE ", 4) +
          R"~( AND ("lithology_translations"."lang_id" = $6)) AND ("lithology_translations"."key" != ALL(SELECT "litho_alias"."key" FROM "lithology_translations" AS "litho_alias" WHERE ("litho_alias"."lang_id" = $7))))))))~");
  // The requested language en is bound third and seventh, and the default de sixth.
  EXPECT_EQ(params_of(*st), (std::vector<std::string>{"text:\"%x%\"", "text:\"%x%\"", "text:\"en\"", "text:\"%x%\"",
                                                      "text:\"%x%\"", "text:\"de\"", "text:\"en\""}));

  // Stratigraphy takes the NOT EXISTS form, tested on the key in the layer's own row.
  auto strat =
      layer_name_condition(Filter::Layer{"x", Classification::Stratigraphy, StringOperator::Equals, "de-CH"}, de);
  ASSERT_TRUE(strat);
  st = strat->finish();
  // The select list inside EXISTS has short_name before long_name, following the column list of
  // the stratigraphy name table.
  EXPECT_EQ(
      st->sql,
      R"~((("layers"."stratigraphy" = ANY(SELECT "stratigraphy_translations"."key" FROM "stratigraphy_translations" WHERE ()~" +
          S("stratigraphy_translations", " = ", 1) +
          R"~( AND ("stratigraphy_translations"."lang_id" = $3)))) OR ( NOT (EXISTS (SELECT "stratigraphy_translations"."key", "stratigraphy_translations"."lang_id", "stratigraphy_translations"."short_name", "stratigraphy_translations"."long_name" FROM "stratigraphy_translations" WHERE (("stratigraphy_translations"."key" = "layers"."stratigraphy") AND ("stratigraphy_translations"."lang_id" = $4)))) AND ("layers"."stratigraphy" = ANY(SELECT "stratigraphy_translations"."key" FROM "stratigraphy_translations" WHERE ()~" +
          S("stratigraphy_translations", " = ", 5) + R"~( AND ("stratigraphy_translations"."lang_id" = $7)))))))~");
  // The whole identifier de-CH is bound, not just its language subtag as in a borehole condition.
  // Equals leaves the pattern x without % signs.
  EXPECT_EQ(params_of(*st), (std::vector<std::string>{"text:\"x\"", "text:\"x\"", "text:\"de-CH\"", "text:\"de-CH\"",
                                                      "text:\"x\"", "text:\"x\"", "text:\"de\""}));
}

TEST(FilterTranslation, AnInvalidLanguageAnywhereFailsTheWholeFilter) {
  // Must exist before the translation runs, so that the event logged by the failed parse is
  // caught.
  log::ScopedCapture capture;
  // The bad identifier sits in the last member, inside a nested group. Both lengths have been
  // translated by then, and their conditions are dropped with the failure.
  auto f = all({length(ComparisonOperator::Equal, 1), length(ComparisonOperator::Equal, 2),
                any({borehole("x", StringOperator::Equals, "de_CH")})});
  auto r = filter_to_expression(f, *parse_language_id("de"));
  ASSERT_FALSE(r);
  // de_CH is refused as a bad language subtag; the underscore does not split it into de and CH.
  EXPECT_EQ(r.error().kind, LanguageIdError::InvalidLanguage);
  EXPECT_EQ(r.error().report.message, "Failed to parse language identifier: The given language subtag is invalid");
  // The place comes from the condition that parsed the identifier.
  EXPECT_TRUE(r.error().report.location.has_value());
  auto events = capture.events_of("tvk_borehole_server");
  // One failed parse gives exactly one event, so the error must not be logged a second time on its
  // way up.
  ASSERT_EQ(events.size(), 1u);
  // The log holds the bare parse error, while the report above puts the status text in front of
  // it.
  EXPECT_EQ(events[0].message, "The given language subtag is invalid");

  // The same failure through a layer condition, with another kind of error: the u opens an
  // extension that has nothing after it.
  auto bad_layer = filter_to_expression(layer("x", Classification::Stratigraphy, StringOperator::Equals, "de-CH-u"),
                                        *parse_language_id("de"));
  ASSERT_FALSE(bad_layer);
  EXPECT_EQ(bad_layer.error().kind, LanguageIdError::InvalidExtension);
}

TEST(FilterTranslation, DeepNestingNeedsNoCallDepth) {
  Filter f = length(ComparisonOperator::Equal, 1);
  // Each turn moves the tree so far into a list of one and wraps it in a new And, so the depth
  // grows by one and nothing is copied.
  for (int i = 0; i < 100000; ++i) {
    std::vector<Filter> members;
    members.push_back(std::move(f));
    f = all(std::move(members));
  }
  // Would exhaust the call stack if the translation called itself once per level.
  auto r = filter_to_expression(f, *parse_language_id("de"));
  ASSERT_TRUE(r);
  // A group of one member yields that member unchanged, so 100000 levels leave no trace in the
  // SQL, not even parentheses.
  EXPECT_EQ(r->finish()->sql, R"~(("boreholes"."total_length" = $1))~");
  // Dropping a tree this deep recurses in the destructors; unwind it by hand.
  while (auto* a = std::get_if<Filter::And>(&f.node)) {
    // The child has to move into a local first, because assigning to f destroys the list that
    // holds it. The moved-from child keeps an empty list, so each turn frees a single level.
    Filter inner = std::move(a->filters.front());
    f = std::move(inner);
  }
}

TEST(FilterTranslation, TooManyParametersFailBeforeSending) {
  std::vector<Filter> members;
  // One parameter each, which fills the limit of 65535 exactly; the borehole name below then takes
  // the count to 65535 + 7 = 65542.
  for (int i = 0; i < 65535; ++i) members.push_back(length(ComparisonOperator::Less, i));
  members.push_back(borehole("x", StringOperator::Contains, "de"));  // 7 more
  const Filter f = any(std::move(members));
  // Counted before any SQL is written, as the datastore checks it.
  EXPECT_EQ(filter_parameter_count(f), 65542u);
  // The translation itself does not check the limit and succeeds.
  auto r = filter_to_expression(f, *parse_language_id("de"));
  ASSERT_TRUE(r);
  auto st = r->finish();
  // The limit is enforced when the statement is finished, so an oversized filter still fails
  // before sending even if nobody counted it beforehand.
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message,
            "The statement would bind 65542 parameters, more than the 65535 that PostgreSQL accepts");
}

}  // namespace
}  // namespace tvk::db
