#pragma once
// The values of the logs kept in the log tables, read from the result straight into the columns
// of each log: 400,000 values need no record of their own beside the result.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "database/connection.h"
#include "database/rows.h"
#include "helpers/runtime/memory_budget.h"
#include "server/datastore_api/datastore_error.h"
#include "server/exports/table_log_las.h"

namespace tvk::datastore {

// A row of the values statement as far as a log needs it; the log id stays in the result.
struct LogPoint {
  double depth = 0;
  std::optional<double> value;
  std::string_view log_id;
};

// The value id, which no log shows, is passed over.
Result<LogPoint> decode_log_point(db::RowReader& r);

// The values a log's columns first have room for, few enough for many short logs; then they
// double.
inline constexpr std::size_t kFirstLogValues = 16;

// Appends one value to a log's two columns. When they are full, both grow to twice their
// capacity, and room for the two larger blocks is taken before they exist, kept until the values
// moved into them: RESOURCE_EXHAUSTED naming `what` when it does not fit (none: no bound).
Result<void, Report> append_log_value(std::vector<std::optional<double>>& values, std::vector<double>& depths,
                                      const LogPoint& point, runtime::MemoryBudget* budget, const std::string& what);

// Positions in the list of logs by log id (a log id may stand for several).
using LogPositions = std::unordered_map<std::string_view, std::vector<std::size_t>>;

// Appends each value of the logs `log_ids` to the logs at its log id's positions, in the order
// of the statement (by depth), each growth weighed against `budget` as append_log_value does;
// values of other log ids are passed over.
Result<void, Report> load_table_log_values(db::DbConnection& c, std::span<const std::string> log_ids,
                                           const LogPositions& positions, std::vector<exports::LogWithValues>& logs,
                                           runtime::MemoryBudget* budget);

}  // namespace tvk::datastore
