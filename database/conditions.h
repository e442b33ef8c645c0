#pragma once
// Condition fragments of the statements: rights, identifier lists, the conditions of the layer
// and log statements. Each returns the fragment with its parameters; where a text is used as a
// condition of its own the "grouped" form adds its parentheses.

#include <span>
#include <string>

#include "database/sql_writer.h"
#include "database/user_rights.h"

namespace tvk::db {

// "(" + inner + ")"
SqlWriter grouped(SqlWriter inner);

// column = ANY($n), the list bound as one text[].
SqlWriter in_list(const Column& column, std::span<const std::string> values);
// (column = ANY($n))
SqlWriter in_list_condition(const Column& column, std::span<const std::string> values);

// ($a = $b) with two integers 1: stands in for the borehole rights when they are not enforced.
SqlWriter always_true_condition();
// $t, one boolean true: an empty And or Or of the filter.
SqlWriter constant_true();

// SELECT "borehole_rights"."borehole_id" FROM "borehole_rights" WHERE (grant test)
SqlWriter borehole_rights_subquery(const UserRights& rights);
// The grant test of a rights table: user, groups, then the web user twice.
SqlWriter grant_test(const Column& user, const Column& group, const Column& web_user, const UserRights& rights);

// Without their outer parentheses (the adders of statement frames add them):
SqlWriter boreholes_visible(const UserRights& rights);            // "boreholes"."id" = ANY(B)
SqlWriter layers_of_visible_boreholes(const UserRights& rights);  // "layers"."borehole_id" = ANY(B)
SqlWriter log_infos_of_visible_boreholes(const UserRights& rights);
SqlWriter logs_granted(const UserRights& rights);  // correlated with the borehole_log_info row

// With their parentheses:
SqlWriter borehole_rights_condition(const UserRights& rights);
SqlWriter layer_rights_condition(const UserRights& rights);

// The rights part of the borehole statements: borehole_rights_condition when rights are
// enforced, else always_true_condition.
SqlWriter rights_predicate(bool enforce_user_rights, const UserRights& rights);

// The condition of the layer statement of boreholes: their layers with a non-empty interval.
SqlWriter layers_of_boreholes_condition(std::span<const std::string> borehole_ids);
// ("borehole_log_info"."borehole_id" = $a) AND ("borehole_log_info"."name" = $b)
SqlWriter requested_log(std::string borehole_id, std::string name);
inline constexpr size_t requested_log_parameters = 2;
// "lithologies"."key" = ANY(SELECT ... layers of the boreholes)
SqlWriter lithologies_used_by(std::span<const std::string> borehole_ids);
// "stratigraphy"."key" = ANY(SELECT "layers"."stratigraphy" ...)
SqlWriter stratigraphies_used_by(std::span<const std::string> borehole_ids);

}  // namespace tvk::db
