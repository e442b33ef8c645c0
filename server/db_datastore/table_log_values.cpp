/*
 * Reads logs from the log tables into growing columns and hands each log over complete.
 * read_table_logs_by_log runs one statement per distinct id; its row callback decodes a point and
 * appends it through append_log_value, which takes budget room before growing. Callbacks leave
 * their error in `failed`, which is checked after each statement and each hand-over, so the first
 * failure ends the reading.
 */
#include "server/db_datastore/table_log_values.h"

#include <unordered_set>

#include "database/rows.h"
#include "database/statements.h"
#include "server/datastore_api/memory_room.h"

namespace tvk::datastore {

Result<void, Report> append_log_value(std::vector<std::optional<double>>& values, std::vector<double>& depths,
                                      const db::LogPoint& point, runtime::MemoryBudget& budget,
                                      const std::string& what) {
  if (values.size() == values.capacity() || depths.size() == depths.capacity()) {
    // The first growth asks for 16 values, 384 bytes at 24 bytes each, the next for 32, 768 bytes.
    // The room covers the new blocks only and is held until both reserves are done.
    const std::size_t capacity = values.empty() ? kFirstLogValues : 2 * values.size();
    auto room = take_room(budget, capacity * kLogValueBytes, what);
    if (!room) return unexpected(std::move(room).error());
    values.reserve(capacity);
    depths.reserve(capacity);
  }
  values.push_back(point.value);
  depths.push_back(point.depth);
  return {};
}

DsResult<void> read_table_logs_by_log(db::DbConnection& c, std::span<const std::string> log_ids,
                                      runtime::MemoryBudget& budget,
                                      const std::function<std::string(std::string_view log_id)>& values_name,
                                      const TakeLogColumns& take) {
  LogColumns columns;
  std::optional<std::string> reading;  // the log id whose values come now
  std::string what;                    // its name in a refusal
  std::optional<Report> failed;
  // Returns true for a log without rows, so `take` is not called for it. Columns and id are
  // cleared even when `take` fails, so nothing carries over to the next log.
  auto hand_over = [&]() -> bool {
    if (!reading) return true;
    auto taken = take(*reading, columns);
    columns = LogColumns{};
    reading.reset();
    if (!taken) failed = std::move(taken).error();
    return !failed;
  };
  auto read_row = [&](const db::QueryResult& result, int row) {
    db::RowReader r(result, row);
    auto point = db::decode_log_point(r);
    if (!point) {
      failed = Report::from(std::move(point).error());
      return false;
    }
    // Only a log's first row sets the id and builds the name used in refusals.
    if (!reading) {
      reading.emplace(point->log_id);
      what = values_name(*reading);
    }
    auto appended = append_log_value(columns.values, columns.depths, *point, budget, what);
    if (!appended) {
      failed = std::move(appended).error();
      return false;
    }
    return true;
  };
  // One statement a log, in the order of the list: a log's values are all read, and handed over,
  // before the next log's are asked for.
  std::unordered_set<std::string_view> asked;
  for (const std::string& log_id : log_ids) {
    // A repeated id is skipped: A, B, A reads A and B once each.
    if (!asked.insert(log_id).second) continue;
    auto run = c.execute_each_row(db::log_values_statement(std::span(&log_id, 1)), read_row);
    if (!run) return unexpected(Report::from(std::move(run).error()));
    // Checked before the hand-over, so a log cut short by an error never reaches `take`.
    if (failed) return unexpected(std::move(*failed));
    if (!hand_over()) return unexpected(std::move(*failed));
  }
  return {};
}

}  // namespace tvk::datastore
