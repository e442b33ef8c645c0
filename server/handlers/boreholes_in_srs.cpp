/*
 * Moves the boreholes of one call into a requested reference system, and later fills each one's
 * message with the requested text. The caller must pass the same `srs` to both steps.
 */
#include "server/handlers/boreholes_in_srs.h"

#include "core/cancellation.h"
#include "helpers/gdal/transformation.h"
#include "server/handlers/handler_support.h"
#include "server/handlers/reply_conversion.h"

namespace tvk::handlers {

Result<std::vector<datastore::BoreholeRecord>, rpc::Status> transform_boreholes(
    std::vector<datastore::BoreholeRecord> boreholes, const std::string& srs) {
  gdal::TransformationCache cache;
  for (auto& record : boreholes) {
    // Checked before each borehole, so a long list stops soon after its call is cancelled.
    if (current_work_cancelled()) return unexpected(rpc::Status(rpc::StatusCode::CANCELLED, ""));
    auto moved = gdal::move_position_cached(cache, record, srs);
    if (!moved) return unexpected(map_transform_error(std::move(moved).error().message));
  }
  return boreholes;
}

void fill_borehole_in_srs(datastore::BoreholeRecord borehole, const std::string& srs, tvk_borehole::Borehole& message) {
  // A borehole that did not move has this text already, unless `srs` is empty.
  if (!srs.empty()) borehole.srs.assign(srs);
  // The record is the function's own copy, so it can be given up here.
  fill_borehole_message(std::move(borehole), message);
}

}  // namespace tvk::handlers
