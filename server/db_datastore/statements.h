#pragma once
// The SQL of the datastore's borehole, layer and directional statements, with their parameters.

#include <optional>
#include <string>
#include <vector>

#include "server/db_datastore/core_types.h"
#include "server/db_datastore/db_port.h"
#include "server/db_datastore/records.h"

namespace tvk::datastore {

// The parameters of a rights condition. The web user is held twice because it is bound twice.
struct UserRights {
  std::string tvk_user;
  std::vector<std::string> tvk_groups;
  std::optional<std::string> web_user;
  std::optional<std::string> second_web_user;
};

UserRights user_rights_from_credentials(Credentials credentials);

// The borehole rights condition: the caller's grants when rights are enforced, else ($a = $b)
// with both bound to 1.
struct RightsCondition {
  std::optional<UserRights> rights;
};
RightsCondition rights_predicate(bool enforce, Credentials credentials);

void write_rights_condition(port::Sql& sql, const RightsCondition& r);
void write_always_true(port::Sql& sql);

port::Sql count_boreholes_statement(const std::optional<Filter>& filter, const RightsCondition& r);
port::Sql fetch_borehole_statement(const std::string& id, const RightsCondition& r);
port::Sql fetch_boreholes_statement(const std::optional<Filter>& filter, const RightsCondition& r);
port::Sql fetch_boreholes_by_ids_statement(const std::vector<std::string>& ids, const RightsCondition& r);
port::Sql layers_statement(const std::vector<std::string>& borehole_ids);
port::Sql layer_lithologies_statement(const std::vector<std::string>& layer_ids);
port::Sql directional_data_statement(const std::vector<std::string>& borehole_ids);

}  // namespace tvk::datastore
