#pragma once
// The LAS part of the log values, and the check that every requested log was found.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "las_reader/parsed_las.h"
#include "server/borehole_logs/las_source.h"
#include "server/datastore_api/datastore_error.h"
#include "server/datastore_api/log_records.h"

namespace tvk::borehole_logs {

// The pair's log name when the pair names `borehole_id` and, with `allowed`, a name it holds.
std::optional<std::string> match_requested_log(std::string_view borehole_id,
                                               const std::optional<std::vector<std::string>>& allowed,
                                               const datastore::LogValuesRequest& pair);

// Appends the records of the requested curves of one source's document. Fails when the document
// has no usable depth curve, also when none of its curves was requested.
Result<void, datastore::Report> append_las_log_values(const LasSource& source, const las::ParsedLas& las,
                                                      const std::vector<datastore::LogValuesRequest>& requests,
                                                      std::vector<datastore::LogValuesRecord>& records);

// NotFound unless every requested pair has a record and every record answers a pair; the
// missing pairs are logged at ERROR ("Not found logs: [(\"B1\", \"GR\"), …]").
Result<void, datastore::Report> check_all_found(const std::vector<datastore::LogValuesRequest>& requests,
                                                const std::vector<datastore::LogValuesRecord>& records);

}  // namespace tvk::borehole_logs
