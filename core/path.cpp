#include "core/path.h"

#include <algorithm>
#include <cmath>

namespace tvk {
namespace {

constexpr double kRadiansPerDegree = 0.017453292519943295;

// The sines and cosines of a record's inclination and azimuth: each record's are computed once,
// for its own step and for the step after it.
struct Direction {
  double sin_inclination = 0.0, cos_inclination = 0.0, sin_azimuth = 0.0, cos_azimuth = 0.0;
};

std::optional<Direction> direction_of(const DirectionalData& record) {
  if (!record.azimuth || !record.inclination) return std::nullopt;
  const double i = *record.inclination * kRadiansPerDegree;
  const double a = *record.azimuth * kRadiansPerDegree;
  return Direction{std::sin(i), std::cos(i), std::sin(a), std::cos(a)};
}

// The minimum-curvature step of `record` after `previous` (the first record is its own
// predecessor, so its step runs straight along its own direction); `d1` and `d2` are their
// directions.
std::optional<PathPoint> minimum_curvature_step(const DirectionalData& previous, const DirectionalData& record,
                                                const std::optional<Direction>& d1,
                                                const std::optional<Direction>& d2) {
  if (!record.depth_from || !record.depth_to || !d2 || !d1) return std::nullopt;
  const double i1 = *previous.inclination * kRadiansPerDegree;
  const double i2 = *record.inclination * kRadiansPerDegree;
  const double a1 = *previous.azimuth * kRadiansPerDegree;
  const double a2 = *record.azimuth * kRadiansPerDegree;
  const double length = *record.depth_to - *record.depth_from;

  // Rounding can push the cosine of the dogleg just past 1, where arccos has no value.
  const double cos_dogleg = std::cos(i2 - i1) - (1.0 - std::cos(a2 - a1)) * (d1->sin_inclination * d2->sin_inclination);
  const double dogleg = std::acos(std::clamp(cos_dogleg, -1.0, 1.0));
  const double half_tan = dogleg == 0.0 ? 0.0 : std::tan(dogleg * 0.5);
  const double ratio = dogleg == 0.0 ? 1.0 : (half_tan + half_tan) / dogleg;

  PathPoint step;
  step.y = ratio * ((length * 0.5) * (d2->cos_azimuth * d2->sin_inclination + d1->cos_azimuth * d1->sin_inclination));
  step.x = ratio * ((length * 0.5) * (d1->sin_azimuth * d1->sin_inclination + d2->sin_azimuth * d2->sin_inclination));
  step.z = ((d2->cos_inclination + d1->cos_inclination) * (length * -0.5)) * ratio;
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
  // The direction of the record before the current one, computed when it was current.
  std::optional<Direction> previous_direction;
  bool previous_known = false;
  for (std::size_t i = 0; i < survey.size(); ++i) {
    const DirectionalData& record = survey[i];
    const DirectionalData& previous = survey[i == 0 ? 0 : i - 1];
    if (record.dx && record.dy && record.tvd) {
      point.x += *record.dx;
      point.y += *record.dy;
      point.z += *record.tvd;
      previous_known = false;
    } else {
      const std::optional<Direction> direction = direction_of(record);
      if (i == 0) {
        previous_direction = direction;
      } else if (!previous_known) {
        previous_direction = direction_of(previous);
      }
      auto step = minimum_curvature_step(previous, record, previous_direction, direction);
      previous_direction = direction;
      previous_known = true;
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
      return unexpected(Error::plain("Invalid layer, length <= 0. (borehole_id, id): (" +
                                     std::string(layer.borehole_id) + ", " + std::string(layer.id) + ")"));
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
