/*
 * Builds the WHERE conditions that pick boreholes, layers, logs and lookup rows by id or by user
 * rights. Small pieces return a SqlWriter that larger ones append, and placeholders are numbered
 * across the whole statement. Values enter as bound parameters, while the SQL text holds only
 * columns, tables and operators. Conditions name columns of the outer query, so that query must
 * select from the table concerned.
 */
#include "database/conditions.h"

#include "database/schema.h"

namespace tvk::db {

namespace s = schema;

SqlWriter grouped(SqlWriter inner) {
  SqlWriter w("(");
  w.append(std::move(inner)).text(")");
  return w;
}

// The list travels as one array parameter however long it is, so it cannot run into the limit on
// parameters. An empty list matches no row.
SqlWriter in_list(const Column& column, std::span<const std::string> values) {
  SqlWriter w;
  w.column(column).text(" = ANY(").bind(BindValue::text_array(values)).text(")");
  return w;
}

SqlWriter in_list_condition(const Column& column, std::span<const std::string> values) {
  return grouped(in_list(column, values));
}

// Gives "($1 = $2)" with 1 bound to both, a condition that can stand wherever a real one is
// expected.
SqlWriter always_true_condition() {
  SqlWriter w("(");
  w.bind(BindValue::int4(1)).text(" = ").bind(BindValue::int4(1)).text(")");
  return w;
}

SqlWriter constant_true() {
  SqlWriter w;
  w.bind(BindValue::boolean(true));
  return w;
}

// A row grants access by user, by group or by web user: "(((u = $1) OR (g = ANY($2))) OR (($3 IS
// NOT NULL) AND (w = $4)))". Without a web user the third part is plainly false instead of NULL.
// The value is bound twice but its bytes are shared.
SqlWriter grant_test(const Column& user, const Column& group, const Column& web_user, const UserRights& rights) {
  const BindValue web = BindValue::optional_text(rights.web_user);
  SqlWriter w("(((");
  w.column(user).text(" = ").bind(BindValue::text(rights.tvk_user)).text(") OR (");
  w.column(group).text(" = ANY(").bind(BindValue::text_array(rights.tvk_groups)).text("))) OR ((");
  w.bind(web).text(" IS NOT NULL) AND (").column(web_user).text(" = ").bind(web).text(")))");
  return w;
}

// Comes without parentheses of its own; the caller places it inside ANY( ).
SqlWriter borehole_rights_subquery(const UserRights& rights) {
  SqlWriter w("SELECT ");
  w.column(s::borehole_rights::borehole_id).text(" FROM ").table(s::borehole_rights::borehole_rights).text(" WHERE ");
  w.append(grant_test(s::borehole_rights::tvk_user, s::borehole_rights::tvk_group, s::borehole_rights::tvk_web_user,
                      rights));
  return w;
}

namespace {

// Testing membership instead of joining keeps a row single when several grants match it.
SqlWriter in_borehole_rights(const Column& column, const UserRights& rights) {
  SqlWriter w;
  w.column(column).text(" = ANY(").append(borehole_rights_subquery(rights)).text(")");
  return w;
}

}  // namespace

SqlWriter boreholes_visible(const UserRights& rights) { return in_borehole_rights(s::boreholes::id, rights); }
SqlWriter layers_of_visible_boreholes(const UserRights& rights) {
  return in_borehole_rights(s::layers::borehole_id, rights);
}
SqlWriter log_infos_of_visible_boreholes(const UserRights& rights) {
  return in_borehole_rights(s::borehole_log_info::borehole_id, rights);
}

// The subquery refers back to the outer row's borehole, so a grant counts only when both the log
// and its borehole agree. The same log id granted under another borehole does not.
SqlWriter logs_granted(const UserRights& rights) {
  SqlWriter w;
  w.column(s::borehole_log_info::log_id).text(" = ANY(SELECT ").column(s::log_rights::log_id);
  w.text(" FROM ").table(s::log_rights::log_rights).text(" WHERE (");
  w.append(grant_test(s::log_rights::tvk_user, s::log_rights::tvk_group, s::log_rights::tvk_web_user, rights));
  w.text(" AND (").column(s::log_rights::borehole_id).text(" = ").column(s::borehole_log_info::borehole_id);
  w.text(")))");
  return w;
}

SqlWriter borehole_rights_condition(const UserRights& rights) { return grouped(boreholes_visible(rights)); }
SqlWriter layer_rights_condition(const UserRights& rights) { return grouped(layers_of_visible_boreholes(rights)); }

// With enforcement off the rights are not looked at and every row passes.
SqlWriter rights_predicate(bool enforce_user_rights, const UserRights& rights) {
  return enforce_user_rights ? borehole_rights_condition(rights) : always_true_condition();
}

SqlWriter layers_of_boreholes_condition(std::span<const std::string> borehole_ids) {
  SqlWriter w("(");
  w.append(in_list_condition(s::layers::borehole_id, borehole_ids));
  // Leaves out layers of no length, such as 3 to 3, which compute_layer_paths would refuse. A NULL
  // depth also drops the row, since the comparison is then not true.
  w.text(" AND (").column(s::layers::depth_from).text(" != ").column(s::layers::depth_to).text("))");
  return w;
}

// The two tests have no common outer parentheses; wrap the result with grouped() before negating
// it.
SqlWriter requested_log(std::string borehole_id, std::string name) {
  SqlWriter w("(");
  w.column(s::borehole_log_info::borehole_id).text(" = ").bind(BindValue::text(std::move(borehole_id)));
  w.text(") AND (").column(s::borehole_log_info::name).text(" = ").bind(BindValue::text(std::move(name))).text(")");
  return w;
}

// Goes from the boreholes to their layers and through the link table to the lithology keys. A
// lithology used by many layers still appears once.
SqlWriter lithologies_used_by(std::span<const std::string> borehole_ids) {
  SqlWriter w;
  w.column(s::lithologies::key).text(" = ANY(SELECT ").column(s::layer_lithologies::key).text(" FROM (");
  w.table(s::layer_lithologies::layer_lithologies).text(" INNER JOIN ").table(s::layers::layers).text(" ON (");
  w.column(s::layer_lithologies::layer_id).text(" = ").column(s::layers::layer_id).text(")) WHERE ");
  w.append(in_list_condition(s::layers::borehole_id, borehole_ids)).text(")");
  return w;
}

// Layers hold their stratigraphy key directly, so no join is needed. A layer whose key is NULL
// matches nothing.
SqlWriter stratigraphies_used_by(std::span<const std::string> borehole_ids) {
  SqlWriter w;
  w.column(s::stratigraphy::key).text(" = ANY(SELECT ").column(s::layers::stratigraphy).text(" FROM ");
  w.table(s::layers::layers).text(" WHERE ").append(in_list_condition(s::layers::borehole_id, borehole_ids)).text(")");
  return w;
}

}  // namespace tvk::db
