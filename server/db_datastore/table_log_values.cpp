#include "server/db_datastore/table_log_values.h"

#include "database/rows.h"
#include "database/statements.h"

namespace tvk::datastore {

Result<LogPoint> decode_log_point(db::RowReader& r) {
  if (auto id = r.skip(); !id) return unexpected(std::move(id).error());
  LogPoint p;
  auto depth = r.float8();
  if (!depth) return unexpected(std::move(depth).error());
  p.depth = *depth;
  auto value = r.optional_float8();
  if (!value) return unexpected(std::move(value).error());
  p.value = *value;
  auto log_id = r.text_view();
  if (!log_id) return unexpected(std::move(log_id).error());
  p.log_id = *log_id;
  return p;
}

Result<void> load_table_log_values(db::DbConnection& c, std::span<const std::string> log_ids,
                                   const LogPositions& positions, std::vector<exports::LogWithValues>& logs) {
  auto result = c.execute(db::log_values_statement(log_ids));
  if (!result) return unexpected(std::move(result).error());
  return db::decode_each_row(*result, decode_log_point, [&](int, const LogPoint& p) {
    auto it = positions.find(p.log_id);
    if (it == positions.end()) return;
    for (std::size_t k : it->second) {
      logs[k].values.push_back(p.value);
      logs[k].depths.push_back(p.depth);
    }
  });
}

}  // namespace tvk::datastore
