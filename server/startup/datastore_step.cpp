#include "server/startup/datastore_step.h"

#include "core/database_url.h"
#include "helpers/log/log.h"

namespace tvk::server {

Result<void> check_database_url(const DatabaseConfig& database) {
  auto span = log::Span::open(log::Level::Info, "tvk_borehole_server", "create");
  auto entered = span.enter();
  if (!database.url.starts_with("postgres"))
    return unexpected(Error::plain("No matching database config found for " + mask_database_url(database.url)));
  return {};
}

}  // namespace tvk::server
