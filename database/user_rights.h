#pragma once
// The caller's identity as the rights conditions bind it.

#include <optional>
#include <string>
#include <vector>

namespace tvk::db {

struct UserRights {
  std::string tvk_user;
  std::vector<std::string> tvk_groups;  // possibly empty
  std::optional<std::string> web_user;  // bound twice: for IS NOT NULL and for the comparison
};

}  // namespace tvk::db
