// Projection of boreholes onto the segments of a line.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "server/handlers/line_projection.h"

namespace tvk::handlers {
namespace {

// Sets only what the projection reads, easting as x and northing as y, plus an id that shows the
// coordinates.
datastore::BoreholeRecord at(double easting, double northing) {
  datastore::BoreholeRecord b;
  b.id = std::to_string(easting) + "," + std::to_string(northing);
  b.easting = easting;
  b.northing = northing;
  return b;
}

// One borehole is projected per case, always on the same bent line. At the corner, (11, -1) gives
// t = 1.1 on segment 0 and -0.1 on segment 2, so neither takes it even with no limit. The clamped
// case gives t = 1.0000000005, which is inside the tolerance, and its foot moves back to (10, 0).
TEST(LineProjection, WhichSegmentWinsAndWhere) {
  const std::vector<Point2> line{{0, 0}, {10, 0}, {10, 0}, {10, 10}};  // segment 1 has zero length
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    Point2 p;
    double r2;
    bool kept;
    std::uint64_t segment;
    Point2 foot;
    double along, to_line;
  } cases[] = {
      {"on the first point", {0, 0}, 0, true, 0, {0, 0}, 0, 0},
      {"beside the first segment", {4, 3}, 9, true, 0, {4, 0}, 4, 3},
      {"just out of reach", {4, 3}, 8.999, false, 0, {}, 0, 0},
      {"on the inner vertex: the earlier segment", {10, 0}, 0, true, 0, {10, 0}, 10, 0},
      {"beside the last segment", {12, 5}, 4, true, 2, {10, 5}, 5, 2},
      {"beyond the end", {11, 11}, inf, false, 0, {}, 0, 0},
      {"outside the corner of the bend", {11, -1}, inf, false, 0, {}, 0, 0},
      {"no limit for NaN", {4, 1000}, std::nan(""), true, 0, {4, 0}, 4, 1000},
      {"clamped just past the end", {10 + 5e-9, 1}, inf, true, 0, {10, 0}, 10, std::hypot(5e-9, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto kept = project_boreholes_on_line({at(c.p.x, c.p.y)}, line, c.r2);
    ASSERT_EQ(kept.size(), c.kept ? 1u : 0u);
    // A dropped borehole has no projection, so kept[0] must not be read.
    if (!c.kept) continue;
    const auto& pr = kept[0].projection;
    EXPECT_EQ(pr.segment_index, c.segment);
    EXPECT_DOUBLE_EQ(pr.projected_point.x, c.foot.x);
    EXPECT_DOUBLE_EQ(pr.projected_point.y, c.foot.y);
    EXPECT_DOUBLE_EQ(pr.distance_along_segment, c.along);
    EXPECT_DOUBLE_EQ(pr.distance_to_line, c.to_line);
  }
}

// For (3, 5), t = (2 * 4 + 3 * 2) / 20 = 0.7, so the foot is (1 + 2.8, 2 + 1.4). The squared
// distance 0.64 + 2.56 just meets the limit of 3.2, and the distance along is sqrt(20) * 0.7. The
// point (100, 100) has t = 29.6 and is dropped, which leaves the other two in input order.
TEST(LineProjection, TheWorkedExampleAndTheOrderKept) {
  auto kept = project_boreholes_on_line({at(100, 100), at(3, 5), at(1, 2)}, {{1, 2}, {5, 4}}, 3.2);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].borehole.easting, 3);
  EXPECT_NEAR(kept[0].projection.projected_point.x, 3.8, 1e-12);
  EXPECT_NEAR(kept[0].projection.projected_point.y, 3.4, 1e-12);
  EXPECT_NEAR(kept[0].projection.distance_to_line, 1.78885, 1e-5);
  EXPECT_NEAR(kept[0].projection.distance_along_segment, 3.13050, 1e-5);
  EXPECT_EQ(kept[1].borehole.easting, 1);
  // Fewer than two points: no segment at all.
  EXPECT_TRUE(project_boreholes_on_line({at(0, 0)}, {{0, 0}}, INFINITY).empty());
  EXPECT_TRUE(project_boreholes_on_line({at(0, 0)}, {}, INFINITY).empty());
}

}  // namespace
}  // namespace tvk::handlers
