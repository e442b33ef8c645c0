#include "server/db_datastore/table_log_values.h"

#include "database/rows.h"
#include "database/statements.h"

namespace tvk::datastore {

Result<void> load_table_log_values(db::DbConnection& c, std::span<const std::string> log_ids,
                                   const LogPositions& positions, std::vector<exports::LogWithValues>& logs) {
  auto result = c.execute(db::log_values_statement(log_ids));
  if (!result) return unexpected(std::move(result).error());
  return db::decode_each_row(*result, db::decode_log_point, [&](int, const db::LogPoint& p) {
    auto it = positions.find(p.log_id);
    if (it == positions.end()) return;
    for (std::size_t k : it->second) {
      logs[k].values.push_back(p.value);
      logs[k].depths.push_back(p.depth);
    }
  });
}

}  // namespace tvk::datastore
