#pragma once
// One stored LAS text of a borehole, as the datastore loads it, and its document, which the log
// operations read.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helpers/runtime/memory_budget.h"
#include "las_reader/parsed_las.h"
#include "server/datastore_api/datastore_error.h"

namespace tvk::borehole_logs {

// The target of the events of the log operations, which run in the datastore.
inline constexpr const char* kLogTarget = "tvk_borehole_server::db_datastore";

// One loaded LAS text, owned by the step it is handed to.
struct LasSource {
  std::string borehole_id;
  std::string text;                 // valid UTF-8
  std::optional<std::string> path;  // the full path of a LAS file; absent for a database text
  // Present only when rights are enforced: the log ids granted for this borehole (maybe none).
  std::optional<std::vector<std::string>> permitted_logs;
};

// The document of a source's text, or nothing (logged at WARN) when it does not parse. The
// document's views lie in `source.text`: keep the source alive and unmoved while using it.
std::optional<las::ParsedLas> parse_las_source(const LasSource& source);

// Room for the document of `source` before it is parsed, "The LAS document of borehole B":
// first by the bound that only looks at the line ends, and only when that does not fit by the
// exact one, which counts every number; RESOURCE_EXHAUSTED when neither fits.
datastore::DsResult<std::optional<runtime::MemoryBudget::Lease>> take_document_room(const LasSource& source,
                                                                                    runtime::MemoryBudget& budget);

// parse_las_source with the document weighed against `budget` before it is
// made: RESOURCE_EXHAUSTED when it does not fit.
datastore::DsResult<std::optional<las::ParsedLas>> parse_weighed_las_source(const LasSource& source,
                                                                            runtime::MemoryBudget& budget);

}  // namespace tvk::borehole_logs
