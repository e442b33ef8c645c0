#include "core/path.h"

#include <algorithm>
#include <cmath>

namespace tvk {
namespace {

constexpr double kRadiansPerDegree = 0.017453292519943295;

// The minimum-curvature step of `record` after `previous` (the first record is its own
// predecessor, so its step runs straight along its own direction).
std::optional<PathPoint> minimum_curvature_step(const DirectionalData& previous, const DirectionalData& record) {
  if (!record.depth_from || !record.depth_to || !record.azimuth || !record.inclination || !previous.azimuth ||
      !previous.inclination) {
    return std::nullopt;
  }
  const double i1 = *previous.inclination * kRadiansPerDegree;
  const double i2 = *record.inclination * kRadiansPerDegree;
  const double a1 = *previous.azimuth * kRadiansPerDegree;
  const double a2 = *record.azimuth * kRadiansPerDegree;
  const double length = *record.depth_to - *record.depth_from;

  // Rounding can push the cosine of the dogleg just past 1, where arccos has no value.
  const double cos_dogleg = std::cos(i2 - i1) - (1.0 - std::cos(a2 - a1)) * (std::sin(i1) * std::sin(i2));
  const double dogleg = std::acos(std::clamp(cos_dogleg, -1.0, 1.0));
  const double ratio = dogleg == 0.0 ? 1.0 : (std::tan(dogleg * 0.5) + std::tan(dogleg * 0.5)) / dogleg;

  PathPoint step;
  step.y = ratio * ((length * 0.5) * (std::cos(a2) * std::sin(i2) + std::cos(a1) * std::sin(i1)));
  step.x = ratio * ((length * 0.5) * (std::sin(a1) * std::sin(i1) + std::sin(a2) * std::sin(i2)));
  step.z = ((std::cos(i2) + std::cos(i1)) * (length * -0.5)) * ratio;
  return step;
}

double distance(const PathPoint& a, const PathPoint& b) {
  const double dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

}  // namespace

Result<Polyline> build_borehole_path(const PathCollar& collar, std::span<const DirectionalData> survey) {
  Polyline path;
  path.reserve(survey.size() + 1);
  PathPoint point{collar.easting, collar.northing, collar.elevation};
  path.push_back(point);
  for (std::size_t i = 0; i < survey.size(); ++i) {
    const DirectionalData& record = survey[i];
    if (record.dx && record.dy && record.tvd) {
      point.x += *record.dx;
      point.y += *record.dy;
      point.z += *record.tvd;
    } else {
      auto step = minimum_curvature_step(survey[i == 0 ? 0 : i - 1], record);
      if (!step) return unexpected(Error::plain("not implemented: Unsupported directional data format"));
      point.x += step->x;
      point.y += step->y;
      point.z += step->z;
    }
    path.push_back(point);
  }
  return path;
}

Polyline cut_path_by_length(PathRemainder& path, double length) {
  if (path.size() == 0) return {};
  if (path.size() == 1) {
    PathPoint only = path.points[path.first++];
    return {only, only};
  }
  Polyline cut{path.points[path.first]};
  double left = length;
  while (left > 0.0) {
    const PathPoint& a = path.points[path.first];
    const PathPoint& b = path.points[path.first + 1];
    const double segment = distance(a, b);
    if (left >= segment) {
      cut.push_back(b);
      ++path.first;
      if (path.size() == 1) ++path.first;  // a lone end point is no segment: the path is used up
      left -= segment;
      if (path.size() == 0) break;
    } else {
      const double f = 1.0 / segment;
      PathPoint at{a.x + (b.x - a.x) * f * left, a.y + (b.y - a.y) * f * left, a.z + (b.z - a.z) * f * left};
      cut.push_back(at);
      path.points[path.first] = at;
      break;
    }
  }
  return cut;
}

Result<std::vector<Polyline>> compute_layer_paths(const PathCollar& collar, std::span<const PathLayer> layers,
                                                  std::span<const DirectionalData> survey) {
  auto built = build_borehole_path(collar, survey);
  if (!built) return unexpected(std::move(built).error());
  PathRemainder path{std::move(*built), 0};

  std::vector<Polyline> polylines;
  polylines.reserve(layers.size());
  double reached = 0.0;
  for (const PathLayer& layer : layers) {
    const double length = layer.depth_to - layer.depth_from;
    if (!(length > 0.0)) {
      return unexpected(Error::plain("Invalid layer, length <= 0. (borehole_id, id): (" + std::string(layer.borehole_id) +
                                     ", " + std::string(layer.id) + ")"));
    }
    if (path.size() < 2) {
      return unexpected(Error::plain("Borehole " + std::string(collar.id) +
                                     ": Consumed the borehole path segments with leftover layers."));
    }
    // A gap above the layer is skipped; an overlapping layer starts where the previous one ended.
    if (layer.depth_from > reached) cut_path_by_length(path, layer.depth_from - reached);
    polylines.push_back(cut_path_by_length(path, length));
    reached = layer.depth_to;
  }
  return polylines;
}

}  // namespace tvk
