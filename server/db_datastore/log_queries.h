#pragma once
// The database side of the log operations: each closure runs on a pooled connection and reads
// the table-stored logs or the borehole ids the overview covers.

#include <optional>
#include <string>
#include <vector>

#include "database/connection.h"
#include "database/user_rights.h"
#include "helpers/runtime/memory_budget.h"
#include "server/datastore_api/datastore_error.h"
#include "server/datastore_api/log_records.h"

namespace tvk::datastore {

// A failed log statement: logged at ERROR (field `e`, then its text) and turned into Internal.
// (The log statements read any number of rows, so the SQL layer's not-found case never arises.)
DatastoreError log_query_error(const Error& e);

// One record per distinct id of `borehole_ids` (empty logs when it has none it may show), in no
// defined order; each record's logs in row order. With `rights`, the borehole and log rights apply.
// The records are weighed against `budget` before they are made.
DsResult<std::vector<BoreholeLogsRecord>> query_log_descriptions(db::DbConnection& c,
                                                                 const std::vector<std::string>& borehole_ids,
                                                                 const std::optional<db::UserRights>& rights,
                                                                 runtime::MemoryBudget& budget);

// One record per log description matching a requested (borehole, name) pair, in row order, with
// its values in depth order (then value id). The records and their values are weighed against
// `budget` as they grow: RESOURCE_EXHAUSTED when they do not fit. Failed
// statements go through log_query_error.
DsResult<std::vector<BoreholeLogValues>> query_log_values(db::DbConnection& c,
                                                          const std::vector<LogValuesRequest>& requests,
                                                          const std::optional<db::UserRights>& rights,
                                                          runtime::MemoryBudget& budget);

// At most the first 1000 borehole ids of borehole_logs, ascending.
DsResult<std::vector<std::string>> query_logged_boreholes(db::DbConnection& c);

// The name, description, unit and value range of every table-stored log with values.
DsResult<std::vector<LogOverview>> query_log_value_ranges(db::DbConnection& c);

}  // namespace tvk::datastore
