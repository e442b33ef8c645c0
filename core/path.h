#pragma once
// Borehole path geometry: a directional survey turned into a 3-D path from the collar down
// (minimum-curvature method), cut into one polyline per layer by length along the path.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/memory_size.h"

namespace tvk {

// A point in the borehole's own spatial reference system; z is the elevation (up is positive).
struct PathPoint {
  double x = 0.0;  // easting
  double y = 0.0;  // northing
  double z = 0.0;
  bool operator==(const PathPoint&) const = default;
};

// One row of the directional survey (the nullable columns of `directional_data`; angles in
// degrees, inclination from the vertical, azimuth clockwise from north).
struct DirectionalData {
  std::optional<double> depth_from;
  std::optional<double> depth_to;
  std::optional<double> azimuth;
  std::optional<double> inclination;
  std::optional<double> measured_depth;
  std::optional<double> dx;
  std::optional<double> dy;
  std::optional<double> tvd;
  std::string borehole_id;
};
inline std::size_t heap_bytes(const DirectionalData& d) { return heap_bytes_of(d.borehole_id); }

// What the geometry reads of a borehole: its id (for error texts) and its collar.
struct PathCollar {
  std::string_view id;
  double easting = 0.0;
  double northing = 0.0;
  double elevation = 0.0;
};

// What the geometry reads of a layer: its interval as lengths along the path from the collar.
struct PathLayer {
  std::string_view borehole_id;
  std::string_view id;
  double depth_from = 0.0;
  double depth_to = 0.0;
};

using Polyline = std::vector<PathPoint>;

// The path from the collar, one point more than there are survey records. Fails with
// "not implemented: Unsupported directional data format" for a record that has neither all of
// dx, dy and tvd nor what the minimum-curvature step needs (its interval, inclination and azimuth
// and its predecessor's inclination and azimuth).
Result<Polyline> build_borehole_path(const PathCollar& collar, std::span<const DirectionalData> survey);

// The part of a path not yet cut: points[first..].
struct PathRemainder {
  std::vector<PathPoint> points;
  std::size_t first = 0;

  std::size_t size() const { return points.size() - first; }
};

// Removes the first stretch of `length` (measured along the segments) from `path` and returns it;
// the remaining path starts where the cut ended. A one-point path gives that point twice.
Polyline cut_path_by_length(PathRemainder& path, double length);

// One polyline per layer, in layer order (the last may be empty when its top lies at or beyond
// the end of the path). Callers pass at least one survey record.
Result<std::vector<Polyline>> compute_layer_paths(const PathCollar& collar, std::span<const PathLayer> layers,
                                                  std::span<const DirectionalData> survey);

// The same for the datastore's records: a borehole with `id`, `easting`, `northing`, `elevation`
// and layers with `borehole_id`, `id`, `depth_from`, `depth_to`.
template <class BoreholeRecord, class LayerRecord>
Result<std::vector<Polyline>> compute_layer_paths(const BoreholeRecord& borehole, std::span<const LayerRecord> layers,
                                                  std::span<const DirectionalData> survey) {
  std::vector<PathLayer> spans;
  spans.reserve(layers.size());
  for (const LayerRecord& l : layers) spans.push_back(PathLayer{l.borehole_id, l.id, l.depth_from, l.depth_to});
  return compute_layer_paths(PathCollar{borehole.id, borehole.easting, borehole.northing, borehole.elevation},
                             std::span<const PathLayer>(spans), survey);
}

}  // namespace tvk
