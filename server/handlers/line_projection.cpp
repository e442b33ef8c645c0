/*
 * Walks a line segment by segment to find where each borehole's perpendicular lands, and keeps the
 * boreholes that land near enough. The search compares squared distances and takes roots only for
 * a hit; the outer loop then moves that borehole into the result beside its projection.
 */
#include "server/handlers/line_projection.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/cancellation.h"

namespace tvk::handlers {
namespace {

constexpr double kLowest = -0.000000001;
constexpr double kHighest = 1.000000001;

std::optional<LineProjection> project(const Point2& p, const std::vector<Point2>& line, double r2) {
  // Written as i + 1 < size, because size() - 1 would wrap around on an empty line.
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    const Point2& a = line[i];
    const Point2& b = line[i + 1];
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double len2 = dx * dx + dy * dy;
    const double t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2;
    // A zero-length segment gives NaN and fails here.
    if (!(t >= kLowest && t <= kHighest)) continue;
    // The tolerance lets t stray slightly outside 0 to 1; clamping puts the foot exactly on the
    // end point, so the distance along never exceeds the segment's length.
    const double tc = std::min(1.0, std::max(0.0, t));
    const Point2 q{a.x + tc * dx, a.y + tc * dy};
    const double dist2 = (q.x - p.x) * (q.x - p.x) + (q.y - p.y) * (q.y - p.y);
    if (dist2 > r2) continue;
    return LineProjection{q, std::sqrt(len2) * tc, std::sqrt(dist2), i};
  }
  return std::nullopt;
}

}  // namespace

std::vector<ProjectedBorehole> project_boreholes_on_line(std::vector<datastore::BoreholeRecord> boreholes,
                                                         const std::vector<Point2>& line, double max_distance_squared) {
  // NaN sets no limit: no distance compares greater than it.
  const double r2 = std::isnan(max_distance_squared) ? INFINITY : max_distance_squared;
  std::vector<ProjectedBorehole> kept;
  for (auto& b : boreholes) {
    if (current_work_cancelled()) break;  // the call has ended: what comes next stops as well
    if (auto projection = project(Point2{b.easting, b.northing}, line, r2)) {
      kept.push_back(ProjectedBorehole{std::move(b), *projection});
    }
  }
  return kept;
}

}  // namespace tvk::handlers
