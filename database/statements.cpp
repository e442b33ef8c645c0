/*
 * Builds SQL statements as SqlWriter values out of literal text, schema identifiers and bound
 * values. Many go through the select helper, which joins a head, a column list and a source, and
 * then append a WHERE condition, often two conditions paired by both. The order in which fragments
 * are appended fixes the order of the parameters, so swapping two operands changes the placeholder
 * numbers even where the meaning stays the same. The builders share no state: each returns a new
 * writer and moves from the writers passed to it.
 */
#include "database/statements.h"

#include "database/conditions.h"
#include "database/schema.h"
#include "database/select_lists.h"

namespace tvk::db {
namespace {

namespace s = schema;

// The head brings its own trailing space and any DISTINCT, since only " FROM " is added between
// list and source. Values bound inside the list are numbered before those of the source and of
// whatever the caller appends: the layer list binds five, so the condition of layers_statement
// starts at $6.
SqlWriter select(SqlText head, SqlWriter list, SqlWriter from) {
  SqlWriter w(head);
  w.append(std::move(list)).text(" FROM ").append(std::move(from));
  return w;
}
// Turns a table name into a fragment, so that select takes a plain table and a parenthesised join
// through the same parameter.
SqlWriter from(const Table& t) {
  SqlWriter w;
  w.table(t);
  return w;
}
SqlWriter column_list(const Column& c) {
  SqlWriter w;
  w.column(c);
  return w;
}
// (a AND b)
SqlWriter both(SqlWriter a, SqlWriter b) {
  // The outer parentheses keep the pair a single operand inside a larger condition. The operands
  // get none here, so a side that holds an OR has to bring its own.
  SqlWriter w("(");
  w.append(std::move(a)).text(" AND ").append(std::move(b)).text(")");
  return w;
}

}  // namespace

// The rights stand before the identifier and so take the first numbers: after ($1 = $2) the
// identifier is $3 and the limit $4, after four rights parameters they are $5 and $6. An unknown
// identifier and a borehole excluded by the rights both give no row, so the result does not tell
// them apart.
SqlWriter fetch_borehole_statement(SqlWriter rights, std::string borehole_id) {
  SqlWriter id("(");
  id.column(s::boreholes::id).text(" = ").bind(BindValue::text(std::move(borehole_id))).text(")");
  SqlWriter w = select("SELECT ", borehole_select_list(), from(s::boreholes::boreholes));
  w.text(" WHERE ").append(both(std::move(rights), std::move(id)));
  // PostgreSQL takes the LIMIT count as a bigint, hence int8 and not int4.
  w.text(" LIMIT ").bind(BindValue::int8(1));
  return w;
}

// The identifiers are bound as one array, so their number changes neither the text nor the
// parameter count. An identifier given twice still matches its row once, and an empty list matches
// no row.
SqlWriter boreholes_by_ids_statement(SqlWriter rights, std::span<const std::string> borehole_ids) {
  SqlWriter w = select("SELECT DISTINCT ", borehole_select_list(), from(s::boreholes::boreholes));
  w.text(" WHERE ").append(both(std::move(rights), in_list_condition(s::boreholes::id, borehole_ids)));
  return w;
}

SqlWriter boreholes_statement(SqlWriter rights, std::optional<SqlWriter> filter) {
  SqlWriter w = select("SELECT DISTINCT ", borehole_select_list(), from(s::boreholes::boreholes));
  w.text(" WHERE ");
  // Without a filter the rights are appended as they are; pairing them with an empty writer would
  // leave an AND without its right side.
  w.append(filter ? both(std::move(rights), std::move(*filter)) : std::move(rights));
  return w;
}

// The filter comes first here, unlike in boreholes_statement: a filter of one parameter is $1 and
// the rights start at $2. With neither filter nor enforced rights the condition is (($1 = $2) AND
// ($3 = $4)).
SqlWriter count_boreholes_statement(std::optional<SqlWriter> filter, SqlWriter rights) {
  SqlWriter w("SELECT COUNT(*) FROM ");
  w.table(s::boreholes::boreholes).text(" WHERE ");
  w.append(both(filter ? std::move(*filter) : always_true_condition(), std::move(rights)));
  return w;
}

SqlWriter borehole_metadata_statement(std::span<const std::string> borehole_ids, SqlWriter rights) {
  // DISTINCT ON names a column, so it is written into the list and not into the head, which takes
  // only literal text. No comma may follow its closing parenthesis, because the selected columns
  // start there.
  SqlWriter list("DISTINCT ON (");
  list.column(s::boreholes::id).text(")").column(s::boreholes::id).text(", ").column(s::boreholes::metadata);
  SqlWriter w = select("SELECT ", std::move(list), from(s::boreholes::boreholes));
  w.text(" WHERE ").append(both(in_list_condition(s::boreholes::id, borehole_ids), std::move(rights)));
  return w;
}

// No rights condition takes part, so each stored borehole among the identifiers is returned.
SqlWriter las_export_boreholes_statement(std::span<const std::string> borehole_ids) {
  SqlWriter w = select("SELECT DISTINCT ", borehole_select_list(), from(s::boreholes::boreholes));
  w.text(" WHERE ").append(in_list_condition(s::boreholes::id, borehole_ids));
  return w;
}

// The window gives every row of a key the same first value, and DISTINCT then folds the rows of
// the two languages into one. The direction must fit the languages: for preferred en and fallback
// de it is descending, so that en sorts first. A key translated into one of them only yields that
// translation.
SqlWriter metadata_translations_statement(std::span<const std::string> keys, const LanguagePair& languages,
                                          OrderDirection direction) {
  namespace m = s::metadata_translations;
  SqlWriter list;
  list.column(m::key).text(", ").append(first_value_window(m::value, m::key, m::lang_id, direction));
  SqlWriter w = select("SELECT DISTINCT ", std::move(list), from(m::metadata_translations));
  const auto language_list = languages.list();
  w.text(" WHERE ").append(both(in_list_condition(m::key, keys), in_list_condition(m::lang_id, language_list)));
  return w;
}

SqlWriter supported_languages_statement(TranslationTable table) {
  switch (table) {
    case TranslationTable::Boreholes:
      return select("SELECT DISTINCT ", column_list(s::borehole_translations::lang_id),
                    from(s::borehole_translations::borehole_translations));
    case TranslationTable::Stratigraphy:
      return select("SELECT DISTINCT ", column_list(s::stratigraphy_translations::lang_id),
                    from(s::stratigraphy_translations::stratigraphy_translations));
    case TranslationTable::Lithology:
      return select("SELECT DISTINCT ", column_list(s::lithology_translations::lang_id),
                    from(s::lithology_translations::lithology_translations));
    // Leaves the switch for the return below, so the function ends in a return for any value.
    // Having no default label lets the compiler warn about an enumerator without a case.
    case TranslationTable::Metadata: break;
  }
  return select("SELECT DISTINCT ", column_list(s::metadata_translations::lang_id),
                from(s::metadata_translations::metadata_translations));
}

SqlWriter lithology_textures_statement() {
  return select("SELECT DISTINCT ", lithology_texture_select_list(), from(s::lithologies::lithologies));
}

// The outer join keeps layers that have no matching stratigraphy row; their stratigraphy columns
// are null. The condition must not be empty, since WHERE is written in any case.
SqlWriter layers_statement(SqlWriter condition) {
  SqlWriter source("(");
  source.table(s::layers::layers).text(" LEFT OUTER JOIN ").table(s::stratigraphy::stratigraphy).text(" ON (");
  source.column(s::layers::stratigraphy).text(" = ").column(s::stratigraphy::key).text("))");
  SqlWriter w = select("SELECT ", layer_select_list(), std::move(source));
  w.text(" WHERE ").append(std::move(condition));
  return w;
}

SqlWriter layer_translation_layers_condition(std::span<const std::string> layer_ids,
                                             const std::optional<UserRights>& rights) {
  SqlWriter ids = in_list_condition(s::layers::layer_id, layer_ids);
  // Absent rights mean no rights test at all. Rights that are present but have empty fields still
  // add the condition.
  return rights ? both(std::move(ids), layer_rights_condition(*rights)) : std::move(ids);
}

// The selected columns come from layer_lithologies alone; the inner join serves to drop shares
// whose key is not in lithologies.
SqlWriter layer_lithologies_statement(std::span<const std::string> layer_ids) {
  SqlWriter source("(");
  source.table(s::layer_lithologies::layer_lithologies).text(" INNER JOIN ").table(s::lithologies::lithologies);
  source.text(" ON (").column(s::layer_lithologies::key).text(" = ").column(s::lithologies::key).text("))");
  SqlWriter w = select("SELECT ", layer_lithology_select_list(), std::move(source));
  w.text(" WHERE ").append(in_list_condition(s::layer_lithologies::layer_id, layer_ids));
  return w;
}

SqlWriter ordered_layer_lithologies_statement(std::span<const std::string> layer_ids) {
  SqlWriter w = layer_lithologies_statement(layer_ids);
  // The list starts with DISTINCT ON over rank and layer, and PostgreSQL demands that the leading
  // ORDER BY expressions belong to it, which the rank does. Shares of equal rank from different
  // layers have no defined order.
  w.text(" ORDER BY ").column(s::layer_lithologies::litho_rank);
  return w;
}

SqlWriter directional_data_statement(std::span<const std::string> borehole_ids) {
  SqlWriter w = select("SELECT DISTINCT ", directional_data_select_list(), from(s::directional_data::directional_data));
  w.text(" WHERE ").append(in_list_condition(s::directional_data::borehole_id, borehole_ids));
  return w;
}

SqlWriter boreholes_with_logs_statement() {
  SqlWriter w =
      select("SELECT DISTINCT ", column_list(s::borehole_logs::borehole_id), from(s::borehole_logs::borehole_logs));
  // Sorting before the limit makes the cut repeatable: the 1000 identifiers that sort first are
  // kept.
  w.text(" ORDER BY ").column(s::borehole_logs::borehole_id).text(" LIMIT ").bind(BindValue::int8(1000));
  return w;
}

// Groups by log, but log_id is not selected, so DISTINCT merges two logs that agree in name,
// description, unit, minimum and maximum. The inner join leaves out logs without values.
SqlWriter log_statistics_statement() {
  namespace i = s::borehole_log_info;
  SqlWriter source("(");
  source.table(s::borehole_log_value::borehole_log_value).text(" INNER JOIN ").table(i::borehole_log_info);
  source.text(" ON (").column(i::log_id).text(" = ").column(s::borehole_log_value::log_id).text("))");
  SqlWriter w = select("SELECT DISTINCT ", log_statistics_select_list(), std::move(source));
  w.text(" GROUP BY ").column(i::log_id).text(", ").column(i::name).text(", ").column(i::description);
  w.text(", ").column(i::unit);
  return w;
}

SqlWriter permitted_logs_statement(std::span<const std::string> borehole_ids, const UserRights& rights) {
  namespace r = s::log_rights;
  SqlWriter list;
  list.column(r::borehole_id).text(", ").column(r::log_id);
  SqlWriter w = select("SELECT DISTINCT ", std::move(list), from(r::log_rights));
  w.text(" WHERE ").append(both(in_list_condition(r::borehole_id, borehole_ids),
                                grant_test(r::tvk_user, r::tvk_group, r::tvk_web_user, rights)));
  return w;
}

// The ctid and the length let a caller choose rows by size before reading their bytes with
// log_source_texts_statement. A ctid is the physical place of a row and changes when the row is
// updated, so it is for prompt use and not for keeping. The format is $1 because it stands in the
// select list, ahead of the identifiers as $2.
SqlWriter log_source_heads_statement(std::span<const std::string> borehole_ids, std::string_view path_format) {
  namespace bl = s::borehole_logs;
  SqlWriter w("SELECT ");
  w.column(bl::borehole_id).text(", ").column(bl::log_format).text(", ").table(bl::borehole_logs);
  w.text(".ctid::text, octet_length(").column(bl::log).text(")::int8, CASE WHEN ").column(bl::log_format);
  w.text(" = ").bind(BindValue::text(std::string(path_format))).text(" THEN ").column(bl::log);
  w.text(" ELSE ''::bytea END FROM ").table(bl::borehole_logs).text(" WHERE ");
  w.append(in_list_condition(bl::borehole_id, borehole_ids));
  return w;
}

SqlWriter log_source_texts_statement(std::span<const std::string> tids, std::string_view text_format) {
  namespace bl = s::borehole_logs;
  SqlWriter w("SELECT ");
  w.table(bl::borehole_logs).text(".ctid::text, ").column(bl::borehole_id).text(", ").column(bl::log);
  w.text(" FROM ").table(bl::borehole_logs).text(" WHERE ").table(bl::borehole_logs).text(".ctid = ANY(");
  // The row places are bound as text and cast on the server; text that is not a valid tid makes
  // the statement fail.
  w.bind(BindValue::text_array(tids)).text("::tid[]) AND ").column(bl::log_format).text(" = ");
  w.bind(BindValue::text(std::string(text_format)));
  return w;
}

// Values of several logs come interleaved by depth, with log_id in each row to tell them apart.
// Both sort columns must stay in the select list, as PostgreSQL requires under DISTINCT.
SqlWriter log_values_statement(std::span<const std::string> log_ids) {
  SqlWriter w = select("SELECT DISTINCT ", log_value_select_list(), from(s::borehole_log_value::borehole_log_value));
  w.text(" WHERE ").append(in_list_condition(s::borehole_log_value::log_id, log_ids));
  // Depth order, so that a log reads the same on every call (equal depths in id order).
  w.text(" ORDER BY ").column(s::borehole_log_value::depth).text(", ").column(s::borehole_log_value::value_id);
  return w;
}

// Reads no table, so the check does not depend on the schema or on table privileges.
SqlWriter connection_check_statement() {
  SqlWriter w("SELECT ");
  w.bind(BindValue::int4(1));
  return w;
}

}  // namespace tvk::db
