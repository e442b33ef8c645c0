#include "server/handlers/boreholes_in_srs.h"

#include "core/cancellation.h"
#include "helpers/gdal/transformation.h"
#include "server/handlers/handler_support.h"

namespace tvk::handlers {

Result<std::vector<datastore::BoreholeRecord>, rpc::Status> transform_boreholes(
    std::vector<datastore::BoreholeRecord> boreholes, const std::string& srs) {
  gdal::TransformationCache cache;
  for (auto& record : boreholes) {
    if (current_work_cancelled()) return unexpected(rpc::Status(rpc::StatusCode::CANCELLED, ""));
    auto moved = gdal::transform_points_to_srs_cached(cache, std::move(record), srs);
    if (!moved) return unexpected(map_transform_error(std::move(moved).error().message));
    record = std::move(*moved);
  }
  return boreholes;
}

}  // namespace tvk::handlers
