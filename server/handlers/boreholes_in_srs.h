#pragma once
// The boreholes of one call brought into the requested reference system, all or none.

#include <string>
#include <vector>

#include "core/error.h"
#include "server/datastore_api/records.h"
#include "server/grpc/status.h"

namespace tvk::handlers {

// One transformation per distinct source system; the first borehole that cannot be transformed
// ends it with INVALID_ARGUMENT "Srs transformation error: {}" (logged).
Result<std::vector<datastore::BoreholeRecord>, rpc::Status> transform_boreholes(
    std::vector<datastore::BoreholeRecord> boreholes, const std::string& srs);

}  // namespace tvk::handlers
