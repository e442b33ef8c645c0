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
#include "server/exports/table_log_las.h"

namespace tvk::datastore {

// Positions in the list of logs by log id (a log id may stand for several).
using LogPositions = std::unordered_map<std::string_view, std::vector<std::size_t>>;

// Appends each value of the logs `log_ids` to the logs at its log id's positions, in the order
// of the statement (by depth); values of other log ids are passed over.
Result<void> load_table_log_values(db::DbConnection& c, std::span<const std::string> log_ids,
                                   const LogPositions& positions, std::vector<exports::LogWithValues>& logs);

}  // namespace tvk::datastore
