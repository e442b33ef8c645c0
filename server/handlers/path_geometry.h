#pragma once
// The borehole path geometry the directional paths are cut from, in one place.

#include <string>
#include <vector>

#include "core/error.h"
#include "server/db_datastore/records.h"

namespace tvk::handlers {

struct PathPoint {
  double x = 0;
  double y = 0;
  double z = 0;
};

// One polyline per layer in absolute coordinates (from the collar), or the reason it failed.
Result<std::vector<std::vector<PathPoint>>, std::string> compute_layer_paths(
    const datastore::BoreholeRecord& borehole, const std::vector<datastore::LayerRecord>& layers,
    const std::vector<datastore::DirectionalData>& survey);

}  // namespace tvk::handlers
