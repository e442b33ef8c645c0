#pragma once
// Each layer's piece of the borehole path, as offsets from the collar.

#include <vector>

#include "core/memory_size.h"
#include "server/datastore_api/records.h"
#include "server/handlers/path_geometry.h"

namespace tvk::handlers {

struct LayerWithPathRecord {
  datastore::LayerRecord layer;
  std::vector<PathPoint> path;  // first point at the top of the layer
};
inline std::size_t heap_bytes(const LayerWithPathRecord& r) { return heap_bytes_of(r.layer, r.path); }

// Never fails: without a survey, or when the path cannot be computed (logged at WARN), every
// layer gets the vertical segment (0, 0, -depth_from) to (0, 0, -depth_to).
std::vector<LayerWithPathRecord> list_layers_with_path_intern(const datastore::BoreholeRecord& borehole,
                                                              std::vector<datastore::LayerRecord> layers,
                                                              const std::vector<datastore::DirectionalData>& survey);

}  // namespace tvk::handlers
