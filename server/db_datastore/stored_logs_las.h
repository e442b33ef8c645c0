#pragma once
// The LAS files of the logs of the boreholes of one LAS export: each stored LAS text delivered as
// stored, rebuilt with the requested curves, or left out, then the files of the logs kept in the
// log tables.

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "database/datastore_setup.h"
#include "helpers/runtime/memory_budget.h"
#include "server/datastore_api/datastore_error.h"
#include "server/datastore_api/records.h"
#include "server/exports/table_log_las.h"

namespace tvk::datastore {

struct BoreholeLogRequests {
  std::vector<std::string> request_ids;  // one per request, repeats kept
  const std::unordered_set<std::string>& original_ids;
  const std::unordered_map<std::string, std::vector<std::string>>& logs_by_borehole;
  const std::unordered_map<std::string, exports::BoreholeWellEntries>& well_entries;
};

// Given each file as soon as it is made, so that its text goes into the archive before the next
// source is parsed.
using MadeLasFile = std::function<DsResult<void>(exports::LasFileWithStep file)>;

// The files in the order their sources were loaded, then those of the table logs, each handed to
// `made` as it is made. Requested logs of stored files that the caller may not read whole are
// appended to `notes`. Each parsed document and each text made is weighed against `budget`
// before it is made.
DsResult<void> write_borehole_las(const db::DatastoreSettings& state, const BoreholeLogRequests& requests,
                                  Credentials credentials, std::vector<LasExportResult>& notes,
                                  runtime::MemoryBudget& budget, const MadeLasFile& made);

}  // namespace tvk::datastore
