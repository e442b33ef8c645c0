#pragma once
// The pool-and-datastore step of start-up.

#include "core/error.h"
#include "server/startup/config.h"

namespace tvk::server {

// The URL must begin with "postgres"; the refusal shows it with its password masked.
// Opens no connection. Runs inside the span `create`.
Result<void> check_database_url(const DatabaseConfig& database);

}  // namespace tvk::server
