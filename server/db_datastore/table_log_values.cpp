#include "server/db_datastore/table_log_values.h"

#include "database/rows.h"
#include "database/statements.h"
#include "server/datastore_api/memory_room.h"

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

Result<void, Report> append_log_value(std::vector<std::optional<double>>& values, std::vector<double>& depths,
                                      const LogPoint& point, runtime::MemoryBudget* budget, const std::string& what) {
  if (values.size() == values.capacity() || depths.size() == depths.capacity()) {
    const std::size_t capacity = values.empty() ? kFirstLogValues : 2 * values.size();
    auto room = take_room(budget, capacity * (sizeof(std::optional<double>) + sizeof(double)), what);
    if (!room) return unexpected(std::move(room).error());
    values.reserve(capacity);
    depths.reserve(capacity);
  }
  values.push_back(point.value);
  depths.push_back(point.depth);
  return {};
}

Result<void, Report> load_table_log_values(db::DbConnection& c, std::span<const std::string> log_ids,
                                           const LogPositions& positions, std::vector<exports::LogWithValues>& logs,
                                           runtime::MemoryBudget* budget) {
  auto result = c.execute(db::log_values_statement(log_ids));
  if (!result) return unexpected(Report::from(std::move(result).error()));
  const std::string what = "The values of the table-stored logs to export";
  std::optional<Report> refused;
  auto decoded = db::decode_each_row(*result, decode_log_point, [&](int, const LogPoint& p) {
    if (refused) return;
    auto it = positions.find(p.log_id);
    if (it == positions.end()) return;
    for (std::size_t k : it->second) {
      auto appended = append_log_value(logs[k].values, logs[k].depths, p, budget, what);
      if (!appended) {
        refused = std::move(appended).error();
        return;
      }
    }
  });
  if (!decoded) return unexpected(Report::from(std::move(decoded).error()));
  if (refused) return unexpected(std::move(*refused));
  return {};
}

}  // namespace tvk::datastore
