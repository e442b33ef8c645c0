#include "database/testing/test_database.h"

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace tvk::db::testing {

std::string schema_database(const std::string& name, const std::string& extra_sql) {
  static std::mutex mutex;
  static std::map<std::string, std::string> made;
  std::lock_guard lock(mutex);
  auto& cluster = tvk::testing::shared_pg_cluster();
  if (auto it = made.find(name); it != made.end()) return it->second;
  std::ifstream in(TVK_SCHEMA_SQL);
  std::stringstream schema;
  schema << in.rdbuf();
  if (schema.str().empty()) throw std::runtime_error("cannot read " TVK_SCHEMA_SQL);
  auto check = [](const Result<void>& r) {
    if (!r) throw std::runtime_error(r.error().message);
  };
  check(cluster.create_database(name));
  check(cluster.execute(name, schema.str()));
  if (!extra_sql.empty()) check(cluster.execute(name, extra_sql));
  return made[name] = cluster.url(name);
}

}  // namespace tvk::db::testing
