#pragma once
// The LAS file of one log whose values are kept in the log tables: the depths as the index,
// the values as the one data column.

#include <optional>
#include <string>
#include <vector>

#include "helpers/runtime/memory_budget.h"
#include "server/datastore_api/datastore_error.h"
#include "server/datastore_api/export_records.h"
#include "server/exports/las_fields.h"

namespace tvk::exports {

struct LogWithValues {
  std::string borehole_id;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> unit;
  std::vector<std::optional<double>> values;
  std::vector<double> depths;  // one per value
};

// A file made with the depth step of its index in metres (absent for fewer than two depths).
struct LasFileWithStep {
  datastore::ExportedLasFile file;
  std::optional<double> step;
};

// The file of one log; nothing when it cannot be written (an event at WARN says why). Its text is
// weighed against `budget` once its size is known and before it is made; a text
// that does not fit ends the call with RESOURCE_EXHAUSTED.
datastore::DsResult<std::optional<LasFileWithStep>> write_table_log_las(const LogWithValues& log,
                                                                        const BoreholeWellEntries& entries,
                                                                        runtime::MemoryBudget& budget);

}  // namespace tvk::exports
