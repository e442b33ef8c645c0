#pragma once
// What the log list shows of one LAS document: the descriptions of its curves after the index,
// its ~Well and ~Parameter lines keyed by mnemonic, and its ~Other text.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "las_reader/parsed_las.h"
#include "server/borehole_logs/las_source.h"
#include "server/datastore_api/log_records.h"

namespace tvk::borehole_logs {

// The record of one LAS source; `permitted` of the source restricts the logs.
datastore::BoreholeLogsRecord log_list_from_las(const LasSource& source, const las::ParsedLas& las);

// At least the bytes that log_list_from_las takes for the record of `las`, told before it is made.
std::size_t log_list_bytes(const las::ParsedLas& las);

// The curves after the index curve, sorted by name (stable); none unless the first curve is the
// depth index. With `permitted`, only the curves whose name it holds exactly.
std::vector<datastore::LogInfo> describe_las_curves(std::span<const las::CurveLine> curves,
                                                    const std::optional<std::vector<std::string>>& permitted);
// "DEPTH", "INDEX" or "TIME" for the index kinds, else the mnemonic; nothing when not permitted.
std::optional<datastore::LogInfo> describe_las_curve(const las::CurveLine& curve,
                                                     const std::optional<std::vector<std::string>>& permitted);

// The lines keyed by mnemonic (known well mnemonics in upper case); the last line of a key wins.
datastore::LasHeaderMap header_entry_map(std::span<const las::WellLine> lines);
datastore::LasHeaderMap header_entry_map(std::span<const las::ParameterLine> lines);

}  // namespace tvk::borehole_logs
