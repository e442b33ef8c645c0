/*
 * Creates test databases on demand and remembers their URLs by name. One mutex covers both lookup
 * and creation, so two threads cannot create the same name twice, and a name is remembered only
 * after its SQL has succeeded.
 */
#include "database/testing/test_database.h"

#include <map>
#include <mutex>
#include <stdexcept>

#include "core/testing/read_file.h"

namespace tvk::db::testing {

std::string schema_database(const std::string& name, const std::string& extra_sql) {
  static std::mutex mutex;
  static std::map<std::string, std::string> made;
  std::lock_guard lock(mutex);
  auto& cluster = tvk::testing::shared_pg_cluster();
  // The name alone is the key: on a hit, `extra_sql` is not run.
  if (auto it = made.find(name); it != made.end()) return it->second;
  const std::string schema = tvk::testing::read_file(TVK_SCHEMA_SQL);
  if (schema.empty()) throw std::runtime_error("cannot read " TVK_SCHEMA_SQL);
  auto check = [](const Result<void>& r) {
    if (!r) throw std::runtime_error(r.error().message);
  };
  check(cluster.create_database(name));
  check(cluster.execute(name, schema));
  if (!extra_sql.empty()) check(cluster.execute(name, extra_sql));
  return made[name] = cluster.url(name);
}

}  // namespace tvk::db::testing
