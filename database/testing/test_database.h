#pragma once
// Test support: one database with the schema, created once per test binary on the shared
// throwaway cluster.

#include <string>

#include "tests/support/pg_cluster.h"

namespace tvk::db::testing {

// The URL of a database named `name` holding the schema (and `extra_sql`, run after it).
// Created on first use.
std::string schema_database(const std::string& name, const std::string& extra_sql = {});

}  // namespace tvk::db::testing
