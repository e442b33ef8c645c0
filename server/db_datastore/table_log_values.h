#pragma once
// The values of the logs kept in the log tables, read row by row straight into the columns of
// each log: 400,000 values need no record of their own beside the row.

#include <cstddef>
#include <functional>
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

namespace tvk::datastore {

// The values of one log as they are read.
struct LogColumns {
  std::vector<std::optional<double>> values;
  std::vector<double> depths;  // one per value
};

// Bytes a value takes in the columns.
inline constexpr std::size_t kLogValueBytes = sizeof(std::optional<double>) + sizeof(double);

// The values a log's columns first have room for, few enough for many short logs; then they
// double.
inline constexpr std::size_t kFirstLogValues = 16;

// Appends one value to a log's two columns. When they are full, both grow to twice their
// capacity, and room for the two larger blocks is taken before they exist, kept until the values
// moved into them: RESOURCE_EXHAUSTED naming `what` when it does not fit.
Result<void, Report> append_log_value(std::vector<std::optional<double>>& values, std::vector<double>& depths,
                                      const db::LogPoint& point, runtime::MemoryBudget& budget,
                                      const std::string& what);

// Given each log's columns once they are all read; what it keeps of them it moves out.
using TakeLogColumns = std::function<DsResult<void>(std::string_view log_id, LogColumns& columns)>;

// Reads the values of the logs `log_ids` row by row, one log after the other, in depth order
// within a log, and hands each log's columns to `take` once its last value is read; they are
// freed before the next log's values are read. The columns grow as append_log_value grows them,
// a refusal naming the log by `values_name(log_id)`. A log without
// values is never handed over.
DsResult<void> read_table_logs_by_log(db::DbConnection& c, std::span<const std::string> log_ids,
                                      runtime::MemoryBudget& budget,
                                      const std::function<std::string(std::string_view log_id)>& values_name,
                                      const TakeLogColumns& take);

}  // namespace tvk::datastore
