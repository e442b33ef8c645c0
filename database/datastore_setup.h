#pragma once
// Start-up of the database layer: checks the URL, installs the connection instrumentation for
// the whole process and builds the pool and the datastore's fields. Opens no connection.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/language_id.h"
#include "database/pool.h"

namespace tvk::db {

// The datastore's settings and pool, fixed at start-up.
struct DatastoreSettings {
  std::optional<std::string> data_storage;
  std::optional<std::string> texture_path;
  LanguageId default_locale;
  std::shared_ptr<ConnectionPool> pool;
  bool enforce_user_rights = false;
};

// The URL with its password masked (user information, `password=` parameters and key=value pairs).
std::string mask_password(std::string_view url);

// StateOnly when the URL contains "localhost" anywhere, else TestStatement.
ReuseCheck reuse_check_for(std::string_view url);

// `processors` stands in for runtime::logical_processor_count() when given (tests); the pool allows
// twice as many connections.
Result<std::shared_ptr<const DatastoreSettings>> create(std::string_view url, std::optional<std::string> data_storage,
                                                        std::optional<std::string> texture_path,
                                                        LanguageId default_locale, bool enforce_user_rights,
                                                        std::optional<unsigned> processors = std::nullopt);

}  // namespace tvk::db
