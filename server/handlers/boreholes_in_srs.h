#pragma once
// The boreholes of one call brought into the requested reference system, all or none.

#include <string>
#include <vector>

#include "core/error.h"
#include "server/datastore_api/records.h"
#include "server/grpc/status.h"
#include "tvk_borehole.pb.h"

namespace tvk::handlers {

// Their positions in `srs`, one transformation per distinct source system; the first borehole that
// cannot be transformed ends it with INVALID_ARGUMENT "Srs transformation error: {}" (logged).
// Each keeps its stored `srs` text: the client's text, which may be long, is given to a borehole
// only as it goes out (fill_borehole_in_srs), not copied into every one held until then.
Result<std::vector<datastore::BoreholeRecord>, rpc::Status> transform_boreholes(
    std::vector<datastore::BoreholeRecord> boreholes, const std::string& srs);

// The message of a borehole from transform_boreholes with the same `srs`.
void fill_borehole_in_srs(datastore::BoreholeRecord borehole, const std::string& srs, tvk_borehole::Borehole& message);

}  // namespace tvk::handlers
