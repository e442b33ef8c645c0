#pragma once
// The LAS part of the log values, the pairing of requested logs with their boreholes, and the
// check that every requested log was found.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/keyed_hash.h"
#include "helpers/runtime/memory_budget.h"
#include "las_reader/parsed_las.h"
#include "server/borehole_logs/las_source.h"
#include "server/datastore_api/datastore_error.h"
#include "server/datastore_api/log_records.h"

namespace tvk::borehole_logs {

// One requested log as the request names it.
struct RequestedLogName {
  std::string_view borehole_id;
  std::string_view log_name;
};

// Each requested log with the borehole of its id, in request order; a log whose borehole is not
// among `boreholes` is left out. The pairs of one borehole share its record, moved out of
// `boreholes`; one lookup per log. The pairs are weighed against `budget` before
// they are made: RESOURCE_EXHAUSTED when they do not fit.
datastore::DsResult<std::vector<datastore::LogValuesRequest>> pair_requested_logs(
    std::span<const RequestedLogName> requested, std::vector<datastore::BoreholeRecord> boreholes,
    runtime::MemoryBudget& budget);

// The bytes that pair_requested_logs takes for the pairs of `requested` over `boreholes` records.
std::size_t log_pairs_bytes(std::span<const RequestedLogName> requested, std::size_t boreholes);

// The distinct boreholes of `requests`, in the order first named.
std::vector<std::string> requested_borehole_ids(const std::vector<datastore::LogValuesRequest>& requests);

// The requests of each borehole, so that a source finds its own with one lookup. Holds views
// into `requests`, which must outlive it.
class RequestsByBorehole {
 public:
  explicit RequestsByBorehole(const std::vector<datastore::LogValuesRequest>& requests);
  // The log names requested of `borehole_id`, in request order, repeats kept.
  std::span<const std::string_view> names_of(std::string_view borehole_id) const;

 private:
  std::unordered_map<std::string_view, std::vector<std::string_view>, KeyedHash, std::equal_to<>> names_;
};

// Appends the records of the curves requested of the source's borehole that its `permitted_logs`
// hold exactly (all of them when it is absent) to `records`, each weighed against
// `budget`. Fails when the document has no usable depth curve, also when none
// of its curves was requested, and when a record does not fit.
Result<void, datastore::Report> append_las_log_values(const LasSource& source, const las::ParsedLas& las,
                                                      const RequestsByBorehole& requests,
                                                      std::vector<datastore::LogValuesRecord>& records,
                                                      runtime::MemoryBudget& budget);

// NotFound unless every requested pair has a record and every record answers a pair; the
// missing pairs are logged at ERROR ("Not found logs: [(\"B1\", \"GR\"), …]").
Result<void, datastore::Report> check_all_found(const std::vector<datastore::LogValuesRequest>& requests,
                                                const std::vector<datastore::LogValuesRecord>& records);

}  // namespace tvk::borehole_logs
