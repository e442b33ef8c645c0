/*
 * Gives each layer its piece of the borehole path relative to the collar. The path comes from the
 * survey if there is one; a missing survey or a failed computation leads to the same vertical
 * segments, so callers need no error branch.
 */
#include "server/handlers/directional_paths.h"

#include <algorithm>

#include "server/handlers/handler_support.h"

namespace tvk::handlers {
namespace {

std::vector<LayerWithPathRecord> vertical_paths(std::vector<datastore::LayerRecord> layers) {
  std::vector<LayerWithPathRecord> out;
  out.reserve(layers.size());
  for (auto& layer : layers) {
    std::vector<PathPoint> path{{0, 0, -layer.depth_from}, {0, 0, -layer.depth_to}};
    out.push_back(LayerWithPathRecord{std::move(layer), std::move(path)});
  }
  return out;
}

}  // namespace

std::vector<LayerWithPathRecord> list_layers_with_path_intern(const datastore::BoreholeRecord& borehole,
                                                              std::vector<datastore::LayerRecord> layers,
                                                              const std::vector<datastore::DirectionalData>& survey) {
  auto span = open_handler_span("list_layers_with_path_intern");
  auto entered = span.enter();
  // Comes before the survey is looked at, so a borehole without layers causes no computation and
  // no warning.
  if (layers.empty()) return {};
  if (survey.empty()) return vertical_paths(std::move(layers));

  // The layers are not moved in, because both the fallback and the result below still need them.
  auto polylines = compute_layer_paths(borehole, layers, survey);
  if (!polylines) {
    log::event(log::Level::Warn, kTarget,
               "Failed calculating directional path for borehole " + borehole.id +
                   ", reason: " + polylines.error().message + ".");
    return vertical_paths(std::move(layers));
  }
  const std::size_t n = std::min(layers.size(), polylines->size());
  std::vector<LayerWithPathRecord> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto& path = (*polylines)[i];
    // The computed points include the collar's position. With an elevation of 100, a point at z
    // 87.5 becomes -12.5, the same form as the vertical segments.
    for (auto& p : path) {
      p.x -= borehole.easting;
      p.y -= borehole.northing;
      p.z -= borehole.elevation;
    }
    out.push_back(LayerWithPathRecord{std::move(layers[i]), std::move(path)});
  }
  return out;
}

}  // namespace tvk::handlers
