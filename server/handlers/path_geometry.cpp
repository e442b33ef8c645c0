#include "server/handlers/path_geometry.h"

namespace tvk::handlers {

Result<std::vector<std::vector<PathPoint>>, std::string> compute_layer_paths(
    const datastore::BoreholeRecord&, const std::vector<datastore::LayerRecord>&,
    const std::vector<datastore::DirectionalData>&) {
  // Stand-in until the core's path geometry is available: callers fall back to vertical paths.
  return unexpected(std::string("the borehole path geometry is not available yet"));
}

}  // namespace tvk::handlers
