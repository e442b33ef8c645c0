#pragma once
// The log overview: one entry per log name with the range of its values.

#include <vector>

#include "helpers/runtime/memory_budget.h"
#include "las_reader/parsed_las.h"
#include "server/borehole_logs/las_source.h"
#include "server/datastore_api/datastore_error.h"
#include "server/datastore_api/log_records.h"

namespace tvk::borehole_logs {

// Appends one entry per described curve of the document (rights are not consulted), each with
// the values it ranges over weighed against `budget`. Fails when the document
// has no usable depth curve, and when an entry or its values do not fit.
Result<void, datastore::Report> append_las_overview(const LasSource& source, const las::ParsedLas& las,
                                                    std::vector<datastore::LogOverview>& entries,
                                                    runtime::MemoryBudget& budget);

// The entry of one log's values: their smallest and largest present value (a NaN gives way to a
// number).
datastore::LogOverview overview_of(datastore::LogValuesRecord record);

// Merges the entries by name (the first entry's description and unit stay, the ranges join) and
// sorts them by name in byte order.
std::vector<datastore::LogOverview> merge_log_overview(std::vector<datastore::LogOverview> entries);

}  // namespace tvk::borehole_logs
