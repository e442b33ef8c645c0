#pragma once
// The borehole path geometry the directional paths are cut from.

#include <string>
#include <vector>

#include "core/error.h"
#include "core/path.h"
#include "server/datastore_api/records.h"

namespace tvk::handlers {

using tvk::PathPoint;

// One polyline per layer in absolute coordinates (from the collar), or the reason it failed.
inline Result<std::vector<Polyline>> compute_layer_paths(const datastore::BoreholeRecord& borehole,
                                                         const std::vector<datastore::LayerRecord>& layers,
                                                         const std::vector<datastore::DirectionalData>& survey) {
  return tvk::compute_layer_paths(borehole, std::span<const datastore::LayerRecord>(layers),
                                  std::span<const tvk::DirectionalData>(survey));
}

}  // namespace tvk::handlers
