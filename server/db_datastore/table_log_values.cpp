#include "server/db_datastore/table_log_values.h"

#include <algorithm>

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

DsResult<void> read_table_logs_by_log(db::DbConnection& c, std::span<const std::string> log_ids,
                                      runtime::MemoryBudget* budget,
                                      const std::function<std::string(std::string_view log_id)>& values_name,
                                      const TakeLogColumns& take) {
  // The columns grow by doubling from this many values, each growth weighed before it is made.
  constexpr std::size_t kFirstValues = 1024;
  LogColumns columns;
  std::optional<std::string> reading;  // the log id whose values come now
  std::optional<Report> failed;
  auto hand_over = [&]() -> bool {
    if (!reading) return true;
    auto taken = take(*reading, columns);
    columns = LogColumns{};
    reading.reset();
    if (!taken) failed = std::move(taken).error();
    return !failed;
  };
  auto run = c.execute_each_row(db::log_values_by_log_statement(log_ids), [&](const db::QueryResult& result, int row) {
    db::RowReader r(result, row);
    auto point = decode_log_point(r);
    if (!point) {
      failed = Report::from(std::move(point).error());
      return false;
    }
    if (!reading || point->log_id != *reading) {
      if (!hand_over()) return false;
      reading.emplace(point->log_id);
    }
    if (columns.values.size() == columns.values.capacity()) {
      const std::size_t grown = std::max(kFirstValues, 2 * columns.values.capacity());
      auto room = take_room(budget, grown * kLogValueBytes, values_name(*reading));
      if (!room) {
        failed = std::move(room).error();
        return false;
      }
      columns.values.reserve(grown);
      columns.depths.reserve(grown);
    }
    columns.values.push_back(point->value);
    columns.depths.push_back(point->depth);
    return true;
  });
  if (!run) return unexpected(Report::from(std::move(run).error()));
  if (failed) return unexpected(std::move(*failed));
  if (!hand_over()) return unexpected(std::move(*failed));
  return {};
}

}  // namespace tvk::datastore
