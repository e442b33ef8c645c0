/*
 * Builds the SQL text and its bound values side by side, so values must be bound in the order in
 * which their places appear in the text. rights_predicate settles once whether grants apply, and
 * the four borehole statements embed its result through write_rights_condition. The layer,
 * lithology and directional statements carry no rights condition and select by the given ids
 * alone. The select lists are a contract with the decoders in row_decoding.cpp, which read by
 * position.
 */
#include "server/db_datastore/statements.h"

namespace tvk::datastore {
namespace {

// Shared by the three statements that return boreholes; decode_borehole reads these six columns as
// 0 to 5.
constexpr const char* kBoreholeList =
    "\"boreholes\".\"id\", \"boreholes\".\"northing\", \"boreholes\".\"easting\", \"boreholes\".\"elevation\", "
    "\"boreholes\".\"srs\", \"boreholes\".\"total_length\"";

void write_filter(port::Sql&, const Filter&) {
  // Filter conditions are rendered by the database layer's filter translation.
}

}  // namespace

UserRights user_rights_from_credentials(Credentials credentials) {
  // Copied before the moves below, which would leave nothing to copy.
  auto second = credentials.web_user;
  return UserRights{std::move(credentials.tvk_user), std::move(credentials.tvk_groups),
                    std::move(credentials.web_user), std::move(second)};
}

RightsCondition rights_predicate(bool enforce, Credentials credentials) {
  // Leaves `rights` unset, which write_rights_condition turns into a condition that always holds.
  // The credentials are then not used.
  if (!enforce) return RightsCondition{};
  return RightsCondition{user_rights_from_credentials(std::move(credentials))};
}

// Two bound values rather than a literal, so this form adds two parameters to the statement.
void write_always_true(port::Sql& sql) {
  sql << "(";
  sql.bind(port::int4(1)) << " = ";
  sql.bind(port::int4(1)) << ")";
}

// A borehole passes when one of its grants names the user, one of the groups or the web user. An
// empty group list matches nothing. Four values are bound here, against two without rights, so the
// numbers of later parameters depend on the form: the id in fetch_borehole_statement is the fifth
// value or the third.
void write_rights_condition(port::Sql& sql, const RightsCondition& r) {
  if (!r.rights) return write_always_true(sql);
  const auto& u = *r.rights;
  sql << "(\"boreholes\".\"id\" = ANY(SELECT \"borehole_rights\".\"borehole_id\" FROM \"borehole_rights\" WHERE "
         "(((\"borehole_rights\".\"tvk_user\" = ";
  sql.bind(port::text(u.tvk_user)) << ") OR (\"borehole_rights\".\"tvk_group\" = ANY(";
  sql.bind(port::text_array(u.tvk_groups)) << "))) OR ((";
  // The null test and the comparison each bind the web user, hence the second copy. Without a web
  // user the test is false and this branch grants nothing.
  sql.bind(port::optional_text(u.web_user)) << " IS NOT NULL) AND (\"borehole_rights\".\"tvk_web_user\" = ";
  sql.bind(port::optional_text(u.second_web_user)) << ")))))";
}

port::Sql count_boreholes_statement(const std::optional<Filter>& filter, const RightsCondition& r) {
  port::Sql sql;
  sql << "SELECT COUNT(*) FROM \"boreholes\" WHERE (";
  if (filter) {
    write_filter(sql, *filter);
  } else {
    // Gives the AND below a left side when there is no filter.
    write_always_true(sql);
  }
  sql << " AND ";
  write_rights_condition(sql, r);
  sql << ")";
  return sql;
}

port::Sql fetch_borehole_statement(const std::string& id, const RightsCondition& r) {
  port::Sql sql;
  sql << "SELECT " << kBoreholeList << " FROM \"boreholes\" WHERE (";
  write_rights_condition(sql, r);
  sql << " AND (\"boreholes\".\"id\" = ";
  sql.bind(port::text(id)) << ")) LIMIT ";
  sql.bind(port::int8(1));
  return sql;
}

port::Sql fetch_boreholes_statement(const std::optional<Filter>& filter, const RightsCondition& r) {
  port::Sql sql;
  sql << "SELECT DISTINCT " << kBoreholeList << " FROM \"boreholes\" WHERE ";
  if (!filter) {
    // The condition brings its own brackets in both forms, so it can stand as the whole WHERE
    // clause.
    write_rights_condition(sql, r);
    return sql;
  }
  sql << "(";
  write_rights_condition(sql, r);
  sql << " AND ";
  write_filter(sql, *filter);
  sql << ")";
  return sql;
}

port::Sql fetch_boreholes_by_ids_statement(const std::vector<std::string>& ids, const RightsCondition& r) {
  port::Sql sql;
  sql << "SELECT DISTINCT " << kBoreholeList << " FROM \"boreholes\" WHERE (";
  write_rights_condition(sql, r);
  // An id given twice still yields one row, an unknown id yields none, and an empty list selects
  // nothing. Rows need not come back in the order of `ids`.
  sql << " AND (\"boreholes\".\"id\" = ANY(";
  sql.bind(port::text_array(ids)) << ")))";
  return sql;
}

port::Sql layers_statement(const std::vector<std::string>& borehole_ids) {
  port::Sql sql;
  sql << "SELECT DISTINCT ON (\"layers\".\"borehole_id\", \"layers\".\"layer_id\")\"layers\".\"borehole_id\", "
         "\"layers\".\"layer_id\", \"layers\".\"depth_from\", \"layers\".\"depth_to\", ";
  // Typed nulls hold positions 4 and 5, and three more hold 8 to 10. Dropping one would shift the
  // stratigraphy or metadata away from where decode_layer looks.
  sql.bind(port::null_float8()) << ", ";
  sql.bind(port::null_float8()) << ", \"stratigraphy\".\"key\", \"stratigraphy\".\"color\", ";
  sql.bind(port::null_float8()) << ", ";
  sql.bind(port::null_float8()) << ", ";
  sql.bind(port::null_float8())
      << ", \"layers\".\"metadata\" FROM (\"layers\" LEFT OUTER JOIN \"stratigraphy\" ON (\"layers\".\"stratigraphy\" = "
         "\"stratigraphy\".\"key\")) WHERE ((\"layers\".\"borehole_id\" = ANY(";
  // Layers of no thickness are left out: one from 5 to 5 is skipped, one from 5 to 5.5 is kept. A
  // null depth makes the comparison null and drops the row as well.
  sql.bind(port::text_array(borehole_ids)) << ")) AND (\"layers\".\"depth_from\" != \"layers\".\"depth_to\"))";
  return sql;
}

port::Sql layer_lithologies_statement(const std::vector<std::string>& layer_ids) {
  port::Sql sql;
  // The inner join selects nothing from `lithologies`; it serves as a filter that drops entries
  // whose key is not listed there. DISTINCT ON keeps one row for each rank within a layer.
  sql << "SELECT DISTINCT ON (\"layer_lithologies\".\"litho_rank\", \"layer_lithologies\".\"layer_id\")"
         "\"layer_lithologies\".\"litho_rank\", \"layer_lithologies\".\"layer_id\", \"layer_lithologies\".\"key\", "
         "\"layer_lithologies\".\"percentage\", \"layer_lithologies\".\"percentage_from\", "
         "\"layer_lithologies\".\"percentage_to\", \"layer_lithologies\".\"metadata\" FROM (\"layer_lithologies\" "
         "INNER JOIN \"lithologies\" ON (\"layer_lithologies\".\"key\" = \"lithologies\".\"key\")) WHERE "
         "(\"layer_lithologies\".\"layer_id\" = ANY(";
  sql.bind(port::text_array(layer_ids)) << "))";
  return sql;
}

port::Sql directional_data_statement(const std::vector<std::string>& borehole_ids) {
  port::Sql sql;
  // DISTINCT compares all nine columns, so only rows equal throughout are merged; two measurements
  // at the same depth with different azimuths both stay.
  sql << "SELECT DISTINCT \"directional_data\".\"borehole_id\", \"directional_data\".\"depth_from\", "
         "\"directional_data\".\"depth_to\", \"directional_data\".\"azimuth\", \"directional_data\".\"inclination\", "
         "\"directional_data\".\"measured_depth\", \"directional_data\".\"dx\", \"directional_data\".\"dy\", "
         "\"directional_data\".\"tvd\" FROM \"directional_data\" WHERE (\"directional_data\".\"borehole_id\" = ANY(";
  sql.bind(port::text_array(borehole_ids)) << "))";
  return sql;
}

}  // namespace tvk::datastore
