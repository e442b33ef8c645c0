#pragma once
// The borehole path geometry the directional paths are cut from.

#include <string>
#include <vector>

#include "core/error.h"
#include "core/path.h"
#include "server/db_datastore/records.h"

namespace tvk::handlers {

using tvk::PathPoint;

// One polyline per layer in absolute coordinates (from the collar), or the reason it failed.
inline Result<std::vector<Polyline>> compute_layer_paths(const datastore::BoreholeRecord& borehole,
                                                         const std::vector<datastore::LayerRecord>& layers,
                                                         const std::vector<datastore::DirectionalData>& survey) {
  std::vector<tvk::DirectionalData> records;
  records.reserve(survey.size());
  for (const auto& d : survey) {
    records.push_back(tvk::DirectionalData{d.depth_from, d.depth_to, d.azimuth, d.inclination, d.measured_depth, d.dx,
                                           d.dy, d.tvd, d.borehole_id});
  }
  return tvk::compute_layer_paths(borehole, std::span<const datastore::LayerRecord>(layers),
                                  std::span<const tvk::DirectionalData>(records));
}

}  // namespace tvk::handlers
