// Golden texts: each statement kind with its exact SQL and its parameters (type and value).
#include "database/statements.h"

#include <gtest/gtest.h>

#include "core/testing/cost_growth.h"
#include "database/conditions.h"
#include "database/schema.h"
#include "database/select_frame.h"
#include "database/select_lists.h"
#include "database/testing/golden.h"

namespace tvk::db {
namespace {

using testing::concat;
using testing::params_of;
using testing::times;

// The expected texts use raw strings with a ~ delimiter because some of them contain a closing
// parenthesis directly followed by a quote, which would end a raw string without one.
const std::string kBoreholeList =
    R"~("boreholes"."id", "boreholes"."northing", "boreholes"."easting", "boreholes"."elevation", "boreholes"."srs", "boreholes"."total_length")~";

std::string n(int i) { return "$" + std::to_string(i); }

// The borehole rights sub-select with its parameters from $first.
std::string B(int first) {
  // Uses four numbers, first to first + 3, so the next free placeholder is first + 4: after B(1)
  // it is $5. The web user takes two of them, one for the null test and one for the comparison.
  // The text has no parentheses of its own around the SELECT; the cases write "ANY(" before it and
  // close it afterwards.
  return R"~(SELECT "borehole_rights"."borehole_id" FROM "borehole_rights" WHERE ((("borehole_rights"."tvk_user" = )~" +
         n(first) + R"~() OR ("borehole_rights"."tvk_group" = ANY()~" + n(first + 1) + R"~())) OR (()~" + n(first + 2) +
         R"~( IS NOT NULL) AND ("borehole_rights"."tvk_web_user" = )~" + n(first + 3) + ")))";
}

const UserRights kRights{"alice", {"g1", "g2"}, "web"};
// The emptiest rights there can be. They still bind four values: an empty text, an empty array and
// two nulls.
const UserRights kNoWebUser{"", {}, std::nullopt};
// The web user is listed twice because the condition binds it twice, matching the four
// placeholders of B.
const std::vector<std::string> kRightsParams = {"text:\"alice\"", "text[]:[\"g1\", \"g2\"]", "text:\"web\"",
                                                "text:\"web\""};
// The parameters of the condition ($1 = $2) that stands in when rights are not enforced; both
// sides are bound, so it shifts later numbers by two.
const std::vector<std::string> kAlwaysTrue = {"integer:1", "integer:1"};
const std::vector<std::string> kIds = {"B1", "B2"};
const std::string kIdsParam = "text[]:[\"B1\", \"B2\"]";

// Stands in for a caller's filter with exactly one parameter. It is parenthesised by hand, since
// the statements add no parentheses around a filter.
SqlWriter length_ge(double v) {
  SqlWriter w("(");
  w.text("\"boreholes\".\"total_length\" >= ").bind(BindValue::float8(v)).text(")");
  return w;
}

// One expected statement. The writer is kept unfinished, so its numbers are given only in the
// test. Parameters are compared as "type:value" texts, so a right value of the wrong type fails
// too: "bigint:1" is not "integer:1".
struct Golden {
  const char* name;
  SqlWriter statement;
  std::string sql;
  std::vector<std::string> params;
};

// Numbers in an expected text follow the order of appearance, and the parameter list must be in
// that same order. A change in what a shared fragment binds therefore moves the numbers of each
// case that has something after it.
std::vector<Golden> cases() {
  const LanguagePair en_de{"en", "de"};
  const LanguagePair de_en{"de", "en"};
  std::vector<Golden> g;
  // Although kRights is passed, none of its values reach the parameters when rights are not
  // enforced.
  g.push_back(
      {"single borehole, rights not enforced", fetch_borehole_statement(rights_predicate(false, kRights), "B1"),
       "SELECT " + kBoreholeList + R"~( FROM "boreholes" WHERE (($1 = $2) AND ("boreholes"."id" = $3)) LIMIT $4)~",
       concat({kAlwaysTrue, {"text:\"B1\"", "bigint:1"}})});
  // The same call with rights enforced: B(1) takes $1 to $4, which moves the identifier from $3 to
  // $5 and the limit from $4 to $6.
  g.push_back({"single borehole, rights enforced", fetch_borehole_statement(rights_predicate(true, kRights), "B1"),
               "SELECT " + kBoreholeList + R"~( FROM "boreholes" WHERE (("boreholes"."id" = ANY()~" + B(1) +
                   R"~()) AND ("boreholes"."id" = $5)) LIMIT $6)~",
               concat({kRightsParams, {"text:\"B1\"", "bigint:1"}})});
  // Two identifiers still make one parameter, the array $5.
  g.push_back({"boreholes by identifiers", boreholes_by_ids_statement(rights_predicate(true, kRights), kIds),
               "SELECT DISTINCT " + kBoreholeList + R"~( FROM "boreholes" WHERE (("boreholes"."id" = ANY()~" + B(1) +
                   R"~()) AND ("boreholes"."id" = ANY($5))))~",
               concat({kRightsParams, {kIdsParam}})});
  // The rights stand alone after WHERE, without the outer parentheses that a pair would add.
  g.push_back({"borehole list without filter", boreholes_statement(rights_predicate(false, kRights), std::nullopt),
               "SELECT DISTINCT " + kBoreholeList + R"~( FROM "boreholes" WHERE ($1 = $2))~", kAlwaysTrue});
  g.push_back({"borehole list with filter", boreholes_statement(rights_predicate(false, kRights), length_ge(10)),
               "SELECT DISTINCT " + kBoreholeList +
                   R"~( FROM "boreholes" WHERE (($1 = $2) AND ("boreholes"."total_length" >= $3)))~",
               concat({kAlwaysTrue, {"double precision:10"}})});
  // The missing filter and the rights that are not enforced each contribute an always-true
  // condition, which makes four equal parameters.
  g.push_back({"borehole count without filter or rights",
               count_boreholes_statement(std::nullopt, rights_predicate(false, kRights)),
               R"~(SELECT COUNT(*) FROM "boreholes" WHERE (($1 = $2) AND ($3 = $4)))~", times(4, "integer:1")});
  // The filter has $1, so the rights start at B(2), the reverse of the borehole list, where the
  // rights come first.
  g.push_back(
      {"borehole count with filter and rights",
       count_boreholes_statement(length_ge(2.5), rights_predicate(true, kRights)),
       R"~(SELECT COUNT(*) FROM "boreholes" WHERE (("boreholes"."total_length" >= $1) AND ("boreholes"."id" = ANY()~" +
           B(2) + ")))",
       concat({{"double precision:2.5"}, kRightsParams})});
  // Without a web user the text keeps its shape and only the values become null. The missing space
  // after the parenthesis of DISTINCT ON is part of the expected text.
  g.push_back(
      {"borehole metadata",
       borehole_metadata_statement(kIds, rights_predicate(true, kNoWebUser)),
       R"~(SELECT DISTINCT ON ("boreholes"."id")"boreholes"."id", "boreholes"."metadata" FROM "boreholes" WHERE (("boreholes"."id" = ANY($1)) AND ("boreholes"."id" = ANY()~" +
           B(2) + ")))",
       {kIdsParam, "text:\"\"", "text[]:[]", "text:None", "text:None"}});
  g.push_back({"boreholes of a LAS export",
               las_export_boreholes_statement(kIds),
               "SELECT DISTINCT " + kBoreholeList + R"~( FROM "boreholes" WHERE ("boreholes"."id" = ANY($1)))~",
               {kIdsParam}});
  const std::vector<std::string> keys = {"k1"};
  // With en preferred over de the order is descending, so that en is the first value of each key.
  g.push_back(
      {"metadata translations, preferred en",
       metadata_translations_statement(keys, en_de, OrderDirection::Desc),
       R"~(SELECT DISTINCT "metadata_translations"."key", FIRST_VALUE("metadata_translations"."value") OVER (PARTITION BY "metadata_translations"."key" ORDER BY "metadata_translations"."lang_id" DESC) FROM "metadata_translations" WHERE (("metadata_translations"."key" = ANY($1)) AND ("metadata_translations"."lang_id" = ANY($2))))~",
       {"text[]:[\"k1\"]", "text[]:[\"en\", \"de\"]"}});
  g.push_back({"languages of borehole names",
               supported_languages_statement(TranslationTable::Boreholes),
               R"~(SELECT DISTINCT "borehole_translations"."lang_id" FROM "borehole_translations")~",
               {}});
  g.push_back({"languages of stratigraphy names",
               supported_languages_statement(TranslationTable::Stratigraphy),
               R"~(SELECT DISTINCT "stratigraphy_translations"."lang_id" FROM "stratigraphy_translations")~",
               {}});
  g.push_back({"languages of lithology names",
               supported_languages_statement(TranslationTable::Lithology),
               R"~(SELECT DISTINCT "lithology_translations"."lang_id" FROM "lithology_translations")~",
               {}});
  g.push_back({"languages of metadata labels",
               supported_languages_statement(TranslationTable::Metadata),
               R"~(SELECT DISTINCT "metadata_translations"."lang_id" FROM "metadata_translations")~",
               {}});
  g.push_back(
      {"lithology textures",
       lithology_textures_statement(),
       R"~(SELECT DISTINCT "lithologies"."key", "lithologies"."texture", "lithologies"."color" FROM "lithologies")~",
       {}});
  // $1 is a null inside the select list, so the languages are $2, the identifiers $3 and the
  // rights B(4). The language test belongs to the ON clause of the outer join, so a borehole
  // without a translation stays in the result with null names.
  g.push_back(
      {"borehole names with rights",
       and_borehole_rights_filter(box_borehole_query(de_en, kIds, OrderDirection::Asc), kRights).render(),
       R"~(SELECT DISTINCT "boreholes"."id", FIRST_VALUE("borehole_translations"."long_name") OVER (PARTITION BY "borehole_translations"."id" ORDER BY "borehole_translations"."lang_id" ASC), FIRST_VALUE("borehole_translations"."short_name") OVER (PARTITION BY "borehole_translations"."id" ORDER BY "borehole_translations"."lang_id" ASC), $1 FROM ("boreholes" LEFT OUTER JOIN "borehole_translations" ON (("boreholes"."id" = "borehole_translations"."id") AND ("borehole_translations"."lang_id" = ANY($2)))) WHERE (("boreholes"."id" = ANY($3)) AND ("boreholes"."id" = ANY()~" +
           B(4) + ")))",
       concat({{"double precision:None", "text[]:[\"de\", \"en\"]", kIdsParam}, kRightsParams})});
  g.push_back(
      {"stratigraphy names",
       make_query_distinct(box_stratigraphy_query(en_de, OrderDirection::Desc)).render(),
       R"~(SELECT DISTINCT "stratigraphy"."key", FIRST_VALUE("stratigraphy_translations"."short_name") OVER (PARTITION BY "stratigraphy"."key" ORDER BY "stratigraphy_translations"."lang_id" DESC), FIRST_VALUE("stratigraphy_translations"."long_name") OVER (PARTITION BY "stratigraphy"."key" ORDER BY "stratigraphy_translations"."lang_id" DESC) FROM ("stratigraphy" LEFT OUTER JOIN "stratigraphy_translations" ON (("stratigraphy"."key" = "stratigraphy_translations"."key") AND ("stratigraphy_translations"."lang_id" = ANY($1)))))~",
       {"text[]:[\"en\", \"de\"]"}});
  // make_query_distinct is applied twice on purpose: the text must still hold a single DISTINCT.
  // As the frame has no condition before the filter, the filter becomes the whole WHERE part.
  g.push_back(
      {"stratigraphy names used by boreholes",
       and_used_stratigraphies_filter(
           make_query_distinct(make_query_distinct(box_stratigraphy_query(de_en, OrderDirection::Asc))), kIds)
           .render(),
       R"~(SELECT DISTINCT "stratigraphy"."key", FIRST_VALUE("stratigraphy_translations"."short_name") OVER (PARTITION BY "stratigraphy"."key" ORDER BY "stratigraphy_translations"."lang_id" ASC), FIRST_VALUE("stratigraphy_translations"."long_name") OVER (PARTITION BY "stratigraphy"."key" ORDER BY "stratigraphy_translations"."lang_id" ASC) FROM ("stratigraphy" LEFT OUTER JOIN "stratigraphy_translations" ON (("stratigraphy"."key" = "stratigraphy_translations"."key") AND ("stratigraphy_translations"."lang_id" = ANY($1)))) WHERE ("stratigraphy"."key" = ANY(SELECT "layers"."stratigraphy" FROM "layers" WHERE ("layers"."borehole_id" = ANY($2)))))~",
       {"text[]:[\"de\", \"en\"]", kIdsParam}});
  // Here the language test stands in WHERE and not in ON. A lithology without a translation in
  // either language has a null lang_id after the outer join and is dropped, unlike a stratigraphy
  // in the cases above.
  g.push_back(
      {"lithology names",
       make_query_distinct(box_lithology_query(de_en, OrderDirection::Asc)).render(),
       R"~(SELECT DISTINCT "lithologies"."key", FIRST_VALUE("lithology_translations"."short_name") OVER (PARTITION BY "lithologies"."key" ORDER BY "lithology_translations"."lang_id" ASC), FIRST_VALUE("lithology_translations"."long_name") OVER (PARTITION BY "lithologies"."key" ORDER BY "lithology_translations"."lang_id" ASC) FROM ("lithologies" LEFT OUTER JOIN "lithology_translations" ON ("lithology_translations"."key" = "lithologies"."key")) WHERE ("lithology_translations"."lang_id" = ANY($1)))~",
       {"text[]:[\"de\", \"en\"]"}});
  // The frame already has its language condition, so the filter is joined to it with AND. The
  // sub-select goes through layers, since layer_lithologies is tied to a borehole only by its
  // layer.
  g.push_back(
      {"lithology names used by boreholes",
       and_used_lithologies_filter(make_query_distinct(box_lithology_query(de_en, OrderDirection::Asc)), kIds).render(),
       R"~(SELECT DISTINCT "lithologies"."key", FIRST_VALUE("lithology_translations"."short_name") OVER (PARTITION BY "lithologies"."key" ORDER BY "lithology_translations"."lang_id" ASC), FIRST_VALUE("lithology_translations"."long_name") OVER (PARTITION BY "lithologies"."key" ORDER BY "lithology_translations"."lang_id" ASC) FROM ("lithologies" LEFT OUTER JOIN "lithology_translations" ON ("lithology_translations"."key" = "lithologies"."key")) WHERE (("lithology_translations"."lang_id" = ANY($1)) AND ("lithologies"."key" = ANY(SELECT "layer_lithologies"."key" FROM ("layer_lithologies" INNER JOIN "layers" ON ("layer_lithologies"."layer_id" = "layers"."layer_id")) WHERE ("layers"."borehole_id" = ANY($2))))))~",
       {"text[]:[\"de\", \"en\"]", kIdsParam}});
  {
    SelectFrame logs = log_descriptions_frame(in_list_condition(schema::borehole_log_info::borehole_id, kIds));
    logs.select_list = log_description_select_list();
    // The inner call runs first, so the borehole rights are joined to the identifiers and the log
    // rights to that pair: ((ids AND borehole rights) AND log rights). The same four values are
    // bound once for each filter, as $2 to $5 and again as $6 to $9.
    logs = and_log_rights_filter(and_log_borehole_rights_filter(std::move(logs), kRights), kRights);
    g.push_back(
        {"log descriptions with both rights conditions", logs.render(),
         R"~(SELECT "borehole_log_info"."borehole_id", "borehole_log_info"."name", "borehole_log_info"."description", "borehole_log_info"."unit" FROM "borehole_log_info" WHERE ((("borehole_log_info"."borehole_id" = ANY($1)) AND ("borehole_log_info"."borehole_id" = ANY()~" +
             B(2) +
             R"~())) AND ("borehole_log_info"."log_id" = ANY(SELECT "log_rights"."log_id" FROM "log_rights" WHERE (((("log_rights"."tvk_user" = $6) OR ("log_rights"."tvk_group" = ANY($7))) OR (($8 IS NOT NULL) AND ("log_rights"."tvk_web_user" = $9))) AND ("log_rights"."borehole_id" = "borehole_log_info"."borehole_id"))))))~",
         concat({{kIdsParam}, kRightsParams, kRightsParams})});
  }
  {
    // These columns start with borehole_id, whereas the frame's own list, checked further down,
    // starts with log_id. Code that reads rows by position depends on which of the two was
    // rendered.
    const std::string log_info_head =
        R"~(SELECT "borehole_log_info"."borehole_id", "borehole_log_info"."log_id", "borehole_log_info"."name", "borehole_log_info"."description", "borehole_log_info"."unit" FROM "borehole_log_info" WHERE )~";
    // The condition of one requested log takes two numbers, so the log after log(1) is log(3). It
    // has no outer parentheses; the cases write them.
    auto log = [](int first) {
      return R"~(("borehole_log_info"."borehole_id" = )~" + n(first) + R"~() AND ("borehole_log_info"."name" = )~" +
             n(first + 1) + ")";
    };
    // The result is used without a check, which holds because these cases ask for three logs at
    // most, far below the parameter limit.
    auto requested = [](SelectFrame frame, std::vector<RequestedLog> logs) {
      return select_log_info_columns(std::move(*and_log_info_filter(std::move(frame), logs))).render();
    };
    g.push_back({"one requested log",
                 requested(log_descriptions_frame(), {{"B1", "GR"}}),
                 log_info_head + "(" + log(1) + ")",
                 {"text:\"B1\"", "text:\"GR\""}});
    // The conditions fold from the left, ((first OR second) OR third). The third log repeats the
    // first and is still written and bound again, so duplicates are not removed.
    g.push_back({"three requested logs, the first two innermost",
                 requested(log_descriptions_frame(), {{"B1", "GR"}, {"B2", "SP"}, {"B1", "GR"}}),
                 log_info_head + "(((" + log(1) + ") OR (" + log(3) + ")) OR (" + log(5) + "))",
                 {"text:\"B1\"", "text:\"GR\"", "text:\"B2\"", "text:\"SP\"", "text:\"B1\"", "text:\"GR\""}});
    // A condition already in the frame becomes the innermost operand and is joined with OR: the
    // requested logs widen what X selects. The rights filters, in contrast, are joined with AND.
    g.push_back({"requested logs after a condition",
                 requested(log_descriptions_frame(SqlWriter("X")), {{"B1", "GR"}, {"B2", "SP"}}),
                 log_info_head + "((X OR (" + log(1) + ")) OR (" + log(3) + "))",
                 {"text:\"B1\"", "text:\"GR\"", "text:\"B2\"", "text:\"SP\""}});
  }
  // A frame without a condition must render no WHERE at all.
  g.push_back(
      {"log descriptions without condition",
       log_descriptions_frame().render(),
       R"~(SELECT "borehole_log_info"."log_id", "borehole_log_info"."borehole_id", "borehole_log_info"."name", "borehole_log_info"."description", "borehole_log_info"."unit" FROM "borehole_log_info")~",
       {}});
  // The select list binds five nulls, two before the stratigraphy columns and three after them, so
  // the condition that follows this head starts at $6.
  const std::string layers_head =
      R"~(SELECT DISTINCT ON ("layers"."borehole_id", "layers"."layer_id")"layers"."borehole_id", "layers"."layer_id", "layers"."depth_from", "layers"."depth_to", $1, $2, "stratigraphy"."key", "stratigraphy"."color", $3, $4, $5, "layers"."metadata" FROM ("layers" LEFT OUTER JOIN "stratigraphy" ON ("layers"."stratigraphy" = "stratigraphy"."key")) WHERE )~";
  // The comparison of the two depths leaves out layers of zero thickness.
  g.push_back(
      {"layers of boreholes", layers_statement(layers_of_boreholes_condition(kIds)),
       layers_head + R"~((("layers"."borehole_id" = ANY($6)) AND ("layers"."depth_from" != "layers"."depth_to")))~",
       concat({times(5, "double precision:None"), {kIdsParam}})});
  // The identifiers are $6 and come before the rights, which therefore start at B(7).
  g.push_back({"layers by identifiers with rights", layers_statement(layer_translation_layers_condition(kIds, kRights)),
               layers_head + R"~((("layers"."layer_id" = ANY($6)) AND ("layers"."borehole_id" = ANY()~" + B(7) + ")))",
               concat({times(5, "double precision:None"), {kIdsParam}, kRightsParams})});
  g.push_back({"layers by identifiers", layers_statement(layer_translation_layers_condition(kIds, std::nullopt)),
               layers_head + R"~(("layers"."layer_id" = ANY($6)))~",
               concat({times(5, "double precision:None"), {kIdsParam}})});
  // Shared by the two cases below, which may differ in the ORDER BY and in the bound identifiers
  // but not in this text.
  const std::string shares =
      R"~(SELECT DISTINCT ON ("layer_lithologies"."litho_rank", "layer_lithologies"."layer_id")"layer_lithologies"."litho_rank", "layer_lithologies"."layer_id", "layer_lithologies"."key", "layer_lithologies"."percentage", "layer_lithologies"."percentage_from", "layer_lithologies"."percentage_to", "layer_lithologies"."metadata" FROM ("layer_lithologies" INNER JOIN "lithologies" ON ("layer_lithologies"."key" = "lithologies"."key")) WHERE ("layer_lithologies"."layer_id" = ANY($1)))~";
  g.push_back({"lithology shares", layer_lithologies_statement(kIds), shares, {kIdsParam}});
  // An empty list gives the same text with an empty array, not a different or shortened statement.
  g.push_back({"lithology shares by rank",
               ordered_layer_lithologies_statement({}),
               shares + R"~( ORDER BY "layer_lithologies"."litho_rank")~",
               {"text[]:[]"}});
  g.push_back(
      {"directional data",
       directional_data_statement(kIds),
       R"~(SELECT DISTINCT "directional_data"."borehole_id", "directional_data"."depth_from", "directional_data"."depth_to", "directional_data"."azimuth", "directional_data"."inclination", "directional_data"."measured_depth", "directional_data"."dx", "directional_data"."dy", "directional_data"."tvd" FROM "directional_data" WHERE ("directional_data"."borehole_id" = ANY($1)))~",
       {kIdsParam}});
  // The limit is bound as a bigint and is not part of the text.
  g.push_back(
      {"boreholes with stored logs",
       boreholes_with_logs_statement(),
       R"~(SELECT DISTINCT "borehole_logs"."borehole_id" FROM "borehole_logs" ORDER BY "borehole_logs"."borehole_id" LIMIT $1)~",
       {"bigint:1000"}});
  // log_id appears in GROUP BY but not among the selected columns, so the rows do not say which
  // log they belong to.
  g.push_back(
      {"log statistics",
       log_statistics_statement(),
       R"~(SELECT DISTINCT "borehole_log_info"."name", "borehole_log_info"."description", "borehole_log_info"."unit", min("borehole_log_value"."value"), max("borehole_log_value"."value") FROM ("borehole_log_value" INNER JOIN "borehole_log_info" ON ("borehole_log_info"."log_id" = "borehole_log_value"."log_id")) GROUP BY "borehole_log_info"."log_id", "borehole_log_info"."name", "borehole_log_info"."description", "borehole_log_info"."unit")~",
       {}});
  // The absent web user is bound as a null that keeps its text type. ($4 IS NOT NULL) is then
  // false, so only the user and the group can grant a log.
  g.push_back(
      {"permitted logs without web user",
       permitted_logs_statement(kIds, UserRights{"bob", {"g"}, std::nullopt}),
       R"~(SELECT DISTINCT "log_rights"."borehole_id", "log_rights"."log_id" FROM "log_rights" WHERE (("log_rights"."borehole_id" = ANY($1)) AND ((("log_rights"."tvk_user" = $2) OR ("log_rights"."tvk_group" = ANY($3))) OR (($4 IS NOT NULL) AND ("log_rights"."tvk_web_user" = $5)))))~",
       {kIdsParam, "text:\"bob\"", "text[]:[\"g\"]", "text:None", "text:None"}});
  g.push_back(
      {"log sources",
       log_sources_statement(kIds),
       R"~(SELECT "borehole_logs"."borehole_id", "borehole_logs"."log_format", "borehole_logs"."log" FROM "borehole_logs" WHERE ("borehole_logs"."borehole_id" = ANY($1)))~",
       {kIdsParam}});
  // Depth comes first in the order, so the values of several logs are mixed.
  g.push_back(
      {"log values",
       log_values_statement(kIds),
       R"~(SELECT DISTINCT "borehole_log_value"."value_id", "borehole_log_value"."depth", "borehole_log_value"."value", "borehole_log_value"."log_id" FROM "borehole_log_value" WHERE ("borehole_log_value"."log_id" = ANY($1)) ORDER BY "borehole_log_value"."depth", "borehole_log_value"."value_id")~",
       {kIdsParam}});
  // With log_id in front of the depth, the values of one log come together, in depth order within
  // the log. The columns and the condition are those of the case above.
  g.push_back(
      {"log values by log",
       log_values_by_log_statement(kIds),
       R"~(SELECT DISTINCT "borehole_log_value"."value_id", "borehole_log_value"."depth", "borehole_log_value"."value", "borehole_log_value"."log_id" FROM "borehole_log_value" WHERE ("borehole_log_value"."log_id" = ANY($1)) ORDER BY "borehole_log_value"."log_id", "borehole_log_value"."depth", "borehole_log_value"."value_id")~",
       {kIdsParam}});
  g.push_back({"connection check", connection_check_statement(), "SELECT $1", {"integer:1"}});
  const std::string log_descriptions =
      R"~(SELECT "borehole_log_info"."log_id", "borehole_log_info"."borehole_id", "borehole_log_info"."name", "borehole_log_info"."description", "borehole_log_info"."unit" FROM "borehole_log_info" WHERE )~";
  // The numbers are fixed from $1, so this text fits only where nothing is bound before the
  // rights. It holds for the frame with X as well, because X binds nothing.
  const std::string logs_granted =
      R"~("borehole_log_info"."log_id" = ANY(SELECT "log_rights"."log_id" FROM "log_rights" WHERE (((("log_rights"."tvk_user" = $1) OR ("log_rights"."tvk_group" = ANY($2))) OR (($3 IS NOT NULL) AND ("log_rights"."tvk_web_user" = $4))) AND ("log_rights"."borehole_id" = "borehole_log_info"."borehole_id"))))~";
  g.push_back({"log borehole rights without a condition",
               and_log_borehole_rights_filter(log_descriptions_frame(), kRights).render(),
               log_descriptions + R"~(("borehole_log_info"."borehole_id" = ANY()~" + B(1) + "))", kRightsParams});
  g.push_back({"log rights without a condition",
               and_log_rights_filter(log_descriptions_frame(), kNoWebUser).render(),
               log_descriptions + "(" + logs_granted + ")",
               {"text:\"\"", "text[]:[]", "text:None", "text:None"}});
  // With a condition present the rights are joined to it by AND, and the pair gets its own
  // parentheses.
  g.push_back({"log rights after a condition",
               and_log_rights_filter(log_descriptions_frame(SqlWriter("X")), kNoWebUser).render(),
               log_descriptions + "(X AND (" + logs_granted + "))",
               {"text:\"\"", "text[]:[]", "text:None", "text:None"}});
  // A bare condition and not a whole statement: finish() numbers a fragment in the same way.
  g.push_back({"layer rights", layer_rights_condition(kRights), R"~(("layers"."borehole_id" = ANY()~" + B(1) + "))",
               kRightsParams});
  return g;
}

TEST(Statements, GoldenTexts) {
  for (auto& c : cases()) {
    auto st = c.statement.finish();
    // Has to be an ASSERT, because the lines below read the statement, which does not exist when
    // finish() fails. The comparisons are EXPECTs, so one run reports every differing text up to
    // such a failure.
    ASSERT_TRUE(st) << c.name;
    EXPECT_EQ(st->sql, c.sql) << c.name;
    EXPECT_EQ(params_of(*st), c.params) << c.name;
  }
}

TEST(Statements, OrderDirectionPutsThePreferredLanguageFirst) {
  // The direction follows from comparing the two codes as text: descending when the preferred one
  // sorts after the fallback, ascending otherwise. Equal codes give ascending. "de" is a prefix of
  // "deu" and sorts before it, which is why the last two pairs have opposite directions.
  const std::pair<LanguagePair, OrderDirection> cases[] = {
      {{"en", "de"}, OrderDirection::Desc}, {{"de", "en"}, OrderDirection::Asc},
      {{"fr", "fr"}, OrderDirection::Asc},  {{"gsw", "de"}, OrderDirection::Desc},
      {{"de", "deu"}, OrderDirection::Asc}, {{"deu", "de"}, OrderDirection::Desc},
  };
  for (const auto& [pair, direction] : cases)
    EXPECT_EQ(order_direction(pair), direction) << pair.preferred << " " << pair.fallback;

  // The region is dropped: de-AT counts as de, so with the fallback de the list holds the same
  // language twice. That does not disturb the = ANY test it is bound to.
  auto de_at = parse_language_id("de-AT");
  auto de = parse_language_id("de");
  auto pair = language_pair(*de_at, *de);
  EXPECT_EQ(pair.list(), (std::vector<std::string>{"de", "de"}));
  // Without a preferred language the fallback takes its place.
  EXPECT_EQ(language_pair(std::nullopt, *de).preferred, "de");
}

// Logs that would bind more parameters than one statement carries, counting those the frame
// has, are refused before any of them is written.
TEST(Statements, RequestedLogsWithinOneStatement) {
  // Each log binds two parameters, so the division gives 32767 logs and 65534 parameters, one
  // short of the limit. The checks below use up that one remaining place and then go beyond it.
  std::vector<RequestedLog> logs(max_statement_parameters / requested_log_parameters, {"B1", "GR"});
  auto fitting = and_log_info_filter(log_descriptions_frame(), logs);
  ASSERT_TRUE(fitting);
  EXPECT_TRUE(fitting->render().finish());
  // The identifiers count as one parameter however many there are, which makes exactly 65535,
  // still accepted.
  EXPECT_TRUE(and_log_info_filter(log_descriptions_frame(in_list_condition(schema::boreholes::id, kIds)), logs));

  // The always-true condition binds two values, and 65534 + 2 = 65536 is one too many.
  auto after_two = and_log_info_filter(log_descriptions_frame(always_true_condition()), logs);
  ASSERT_FALSE(after_two);
  EXPECT_EQ(after_two.error().message,
            "The statement would bind 65536 parameters, more than the 65535 that PostgreSQL accepts");
  // One more log makes 32768, or 65536 parameters, which is refused even for a frame without a
  // condition.
  logs.push_back({"B1", "GR"});
  EXPECT_FALSE(and_log_info_filter(log_descriptions_frame(), logs));
}

// Guards against work that grows faster than the number of logs. The conditions nest from the
// left, so copying the text so far for each log would cost about four times as much per doubling,
// where linear work costs about twice as much.
TEST(Statements, RequestedLogsCostTheirNumber) {
  // The list must hold at least as many logs as the largest count measured, since first(count) may
  // not go beyond the end of the span.
  const std::vector<RequestedLog> logs(4 * 1000, {"B1", "GR"});
  const auto ratios = tvk::testing::doubling_ratios(
      [&](std::size_t count) {
        // Used without a check below: 4000 logs bind 8000 parameters, which the limit allows.
        auto frame = and_log_info_filter(log_descriptions_frame(), std::span(logs).first(count));
        // Rendering and finishing are measured together with the filter, so a slow step in any of
        // the three shows in the ratios.
        return frame->render().finish().has_value();
      },
      1000);
  // A failure prints the whole series of ratios, which helps to tell a single disturbed
  // measurement from steady growth.
  for (double r : ratios) EXPECT_LT(r, tvk::testing::kMostPerDoubling) << tvk::testing::ratios_text(ratios);
}

}  // namespace
}  // namespace tvk::db
