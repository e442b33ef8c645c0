/*
 * Checks the path geometry against positions worked out by hand or taken from an independent
 * figure. The helpers build survey records of two kinds, angles over an interval or ready offsets,
 * and layers of borehole B1. The BoreholePath tests turn records into points, the LayerPaths tests
 * go on to cut that path into one polyline per layer, and the CutPath test drives the cutting step
 * alone. Downward is negative z throughout, so a depth of 10 below a collar at 0 is z = -10.
 */
#include "core/path.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tvk {
namespace {

// Leaves dx, dy and tvd empty, so the record can only be placed by its interval and angles. Note
// the argument order: inclination comes before azimuth.
DirectionalData angles(double from, double to, double inclination, double azimuth) {
  DirectionalData d;
  d.depth_from = from;
  d.depth_to = to;
  d.inclination = inclination;
  d.azimuth = azimuth;
  return d;
}

// Leaves the interval and angles empty, so a record that follows this one finds no angles to pair
// with.
DirectionalData steps(double dx, double dy, double tvd) {
  DirectionalData d;
  d.dx = dx;
  d.dy = dy;
  d.tvd = tvd;
  return d;
}

// PathLayer only views its texts; the literals passed as `id` outlive every use.
PathLayer layer(double from, double to, std::string_view id = "L1") { return PathLayer{"B1", id, from, to}; }

const PathCollar kOrigin{"B1", 0.0, 0.0, 0.0};

// The tolerance is absolute and applies to each coordinate on its own. A NaN coordinate fails the
// comparison, so this also catches a path that is no longer finite.
MATCHER_P3(Near, x, y, z, "") {
  constexpr double tolerance = 1e-6;
  return std::abs(arg.x - x) < tolerance && std::abs(arg.y - y) < tolerance && std::abs(arg.z - z) < tolerance;
}

// A quarter turn: 10 straight down, then a curve ending horizontal towards east.
std::vector<DirectionalData> quarter_turn() { return {angles(0, 10, 0, 0), angles(10, 20, 90, 90)}; }

// Only the difference between points 1 and 2 is compared: the first record merely supplies the
// starting angles 15/20 for the curved step of length 100.
TEST(BoreholePath, MinimumCurvatureStepAgreesWithIndependentFigure) {
  std::vector<DirectionalData> survey = {angles(3400, 3500, 15, 20), angles(3500, 3600, 25, 45)};
  auto path = build_borehole_path(kOrigin, survey);
  ASSERT_TRUE(path.has_value());
  ASSERT_EQ(path->size(), 3u);
  const PathPoint& a = (*path)[1];
  const PathPoint& b = (*path)[2];
  EXPECT_NEAR(b.y - a.y, 27.2183, 1e-4);  // north
  EXPECT_NEAR(b.x - a.x, 19.4508, 1e-4);  // east
  EXPECT_NEAR(a.z - b.z, 94.0123, 1e-4);  // down
}

// With no inclination easting and northing stay at 5 and 7, while the steps of 10 and 20 lower z
// from 100 to 90 and then 70.
TEST(BoreholePath, VerticalSurveyKeepsTheCollarsPosition) {
  std::vector<DirectionalData> survey = {angles(0, 10, 0, 0), angles(10, 30, 0, 0)};
  auto path = build_borehole_path(PathCollar{"B1", 5.0, 7.0, 100.0}, survey);
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, (Polyline{{5, 7, 100}, {5, 7, 90}, {5, 7, 70}}));
}

TEST(BoreholePath, QuarterTurnAndFirstStepStraight) {
  auto path = build_borehole_path(kOrigin, quarter_turn());
  ASSERT_TRUE(path.has_value());
  // DL = pi/2, RF = 4/pi: 20/pi east and 20/pi down after the straight first step.
  EXPECT_THAT(*path, ::testing::ElementsAre(Near(0, 0, 0), Near(0, 0, -10), Near(20 / M_PI, 0, -10 - 20 / M_PI)));

  // The first record has no predecessor, so its 10 run straight along its own angles: horizontal
  // and due south, which is y = -10.
  auto tilted = build_borehole_path(kOrigin, std::vector{angles(0, 10, 90, 180)});
  ASSERT_TRUE(tilted.has_value());
  EXPECT_THAT(tilted->back(), Near(0, -10, 0));
}

// The first record could be placed either way, and its offsets must win: 10+1, 20+2, 30-3. Its
// angles over an interval of 100 would lead far from there. A negative tvd goes down, because it
// is added to z as it stands.
TEST(BoreholePath, StepsAreAddedUnchangedAndLeaveNoAnglesBehind) {
  DirectionalData both = steps(1, 2, -3);
  both.depth_from = 0;
  both.depth_to = 100;
  both.inclination = 45;
  both.azimuth = 45;
  std::vector<DirectionalData> survey = {both, angles(100, 110, 45, 45)};
  auto path = build_borehole_path(PathCollar{"B1", 10, 20, 30}, survey);
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ((*path)[1], (PathPoint{11, 22, 27}));
  // The second record pairs with the first one's angles: a straight 10 along 45/45.
  EXPECT_THAT((*path)[2], Near(11 + 5, 22 + 5, 27 - 10 / std::sqrt(2.0)));

  // Here the first record has offsets only. The second has its own angles but none before it to
  // curve from, so the whole path is refused.
  auto unsupported = build_borehole_path(kOrigin, std::vector{steps(1, 2, -3), angles(0, 10, 0, 0)});
  ASSERT_FALSE(unsupported.has_value());
  EXPECT_EQ(unsupported.error().message, "not implemented: Unsupported directional data format");
}

TEST(BoreholePath, RoundedDoglegCosineBeyondOneStaysFinite) {
  // Inclination 69 then -69 with opposite azimuths is one direction; the dogleg's cosine rounds to
  // 1.0000000000000002 here.
  auto path = build_borehole_path(kOrigin, std::vector{angles(0, 10, 69, 0), angles(10, 20, -69, 180)});
  // An arc cosine of a value above 1 is NaN, which would spread to the coordinates; the match
  // below then fails.
  ASSERT_TRUE(path.has_value());
  const double s = std::sin(69 * M_PI / 180), c = std::cos(69 * M_PI / 180);
  // Both records point the same way, so the path is one straight line of 20 at 69 degrees from the
  // vertical, towards north.
  EXPECT_THAT((*path)[2], Near(0, 20 * s, -20 * c));
}

// The layer takes 5 from the straight segment and 5 from the chord of the curve. That chord falls
// at 45 degrees, so the last point lies 5/sqrt(2) = 3.535534 further east and deeper. The survey
// point at -10 is kept as a corner between them.
TEST(LayerPaths, CutsAlongTheSegmentsOfThePath) {
  std::vector<PathLayer> layers = {layer(5, 15)};
  auto paths = compute_layer_paths(kOrigin, layers, quarter_turn());
  ASSERT_TRUE(paths.has_value());
  ASSERT_EQ(paths->size(), 1u);
  // The second segment is about 9.003163 long, not the survey's 10.
  EXPECT_THAT(paths->front(), ::testing::ElementsAre(Near(0, 0, -5), Near(0, 0, -10), Near(3.535534, 0, -13.535534)));
}

// Before each cut the gap since the previous layer's end is skipped: 10 between the second and
// third layer. The fourth starts 5 above the end of the third, and the path cannot go back, so its
// 15 run from -40 to -55.
TEST(LayerPaths, TouchingGapAndOverlappingLayers) {
  std::vector<DirectionalData> vertical = {angles(0, 100, 0, 0)};
  std::vector<PathLayer> layers = {layer(0, 10), layer(10, 20), layer(30, 40), layer(35, 50)};
  auto paths = compute_layer_paths(PathCollar{"B1", 1, 2, 0}, layers, vertical);
  ASSERT_TRUE(paths.has_value());
  EXPECT_EQ(*paths, (std::vector<Polyline>{{{1, 2, 0}, {1, 2, -10}},
                                           {{1, 2, -10}, {1, 2, -20}},
                                           {{1, 2, -30}, {1, 2, -40}},
                                           // overlapping: starts where the previous one ended, for its own length
                                           {{1, 2, -40}, {1, 2, -55}}}));
}

// The point at -10 closes the first polyline and opens the second, once in each, with no extra
// segment of zero length.
TEST(LayerPaths, LayerEndingAtASurveyPointSharesIt) {
  std::vector<DirectionalData> survey = {angles(0, 10, 0, 0), angles(10, 20, 0, 0)};
  std::vector<PathLayer> layers = {layer(0, 10), layer(10, 15)};
  auto paths = compute_layer_paths(kOrigin, layers, survey);
  ASSERT_TRUE(paths.has_value());
  EXPECT_EQ(*paths, (std::vector<Polyline>{{{0, 0, 0}, {0, 0, -10}}, {{0, 0, -10}, {0, 0, -15}}}));
}

TEST(LayerPaths, PathShorterThanTheLayers) {
  std::vector<DirectionalData> survey = {angles(0, 10, 0, 0)};
  // Reaches past the end: shortened. Starts beyond the end: empty. The next one: no path left.
  std::vector<PathLayer> reaching = {layer(0, 8), layer(8, 30)};
  // The second layer asks for 22, but only 2 of the path are left below -8.
  auto shortened = compute_layer_paths(kOrigin, reaching, survey);
  ASSERT_TRUE(shortened.has_value());
  EXPECT_EQ(shortened->back(), (Polyline{{0, 0, -8}, {0, 0, -10}}));

  // The gap of 15 uses up the 5 that remain, so the layer has nothing to take. As the last layer
  // it yields an empty polyline, not an error.
  std::vector<PathLayer> beyond = {layer(0, 5), layer(20, 30)};
  auto empty = compute_layer_paths(kOrigin, beyond, survey);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->back().empty());

  // The same empty cut becomes an error once another layer follows it.
  std::vector<PathLayer> leftover = {layer(0, 5), layer(20, 30), layer(30, 40)};
  auto consumed = compute_layer_paths(kOrigin, leftover, survey);
  ASSERT_FALSE(consumed.has_value());
  EXPECT_EQ(consumed.error().message, "Borehole B1: Consumed the borehole path segments with leftover layers.");
}

TEST(LayerPaths, RefusesLayersWithoutLength) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Lengths of 0, -1 and NaN are all refused. NaN matters because a plain `length <= 0` is false
  // for it. The valid L1 in front shows that the message names the offending layer.
  for (auto [from, to] : {std::pair{5.0, 5.0}, std::pair{6.0, 5.0}, std::pair{nan, 5.0}, std::pair{0.0, nan}}) {
    std::vector<PathLayer> layers = {layer(0, 1, "L1"), layer(from, to, "L2")};
    auto paths = compute_layer_paths(kOrigin, layers, quarter_turn());
    ASSERT_FALSE(paths.has_value());
    EXPECT_EQ(paths.error().message, "Invalid layer, length <= 0. (borehole_id, id): (B1, L2)");
  }
  // The length check comes before the path check.
  std::vector<PathLayer> zero = {layer(3, 3)};
  auto no_survey = compute_layer_paths(kOrigin, zero, {});
  ASSERT_FALSE(no_survey.has_value());
  EXPECT_EQ(no_survey.error().message, "Invalid layer, length <= 0. (borehole_id, id): (B1, L1)");
}

// Without layers the result is an empty list, even though a path exists. With a layer but no
// survey the path is the collar alone, which counts as used up.
TEST(LayerPaths, NoLayersAndNoSurvey) {
  auto none = compute_layer_paths(kOrigin, {}, quarter_turn());
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());

  std::vector<PathLayer> one = {layer(0, 1)};
  auto collar_only = compute_layer_paths(kOrigin, one, {});
  ASSERT_FALSE(collar_only.has_value());
  EXPECT_EQ(collar_only.error().message, "Borehole B1: Consumed the borehole path segments with leftover layers.");

  // The layer ends at 1, within reach of the first record, yet the unusable second record still
  // fails the call: the path is built whole before it is cut.
  std::vector<DirectionalData> bad = {angles(0, 10, 0, 0), DirectionalData{}};
  auto unsupported = compute_layer_paths(kOrigin, one, bad);
  ASSERT_FALSE(unsupported.has_value());
  EXPECT_EQ(unsupported.error().message, "not implemented: Unsupported directional data format");
}

// The local structs have just the members that the template reads, which shows that it depends on
// no particular record type.
TEST(LayerPaths, ReadsTheDatastoresRecords) {
  struct Borehole {
    std::string id;
    double easting, northing, elevation;
  };
  struct Layer {
    std::string borehole_id, id;
    double depth_from, depth_to;
  };
  Borehole b{"B7", 100, 200, 50};
  std::vector<Layer> layers = {{"B7", "x", 0, 10}};
  // The layers need an explicit span, since the template deduces the layer type from it and
  // deduction does not convert a vector.
  auto paths = compute_layer_paths(b, std::span<const Layer>(layers), std::vector{angles(0, 10, 0, 0)});
  ASSERT_TRUE(paths.has_value());
  EXPECT_EQ(paths->front(), (Polyline{{100, 200, 50}, {100, 200, 40}}));
}

TEST(CutPath, OnePointAndEmptyPaths) {
  PathRemainder single{{{1, 2, 3}}, 0};
  // A lone point has no length to give, so the cut returns it as both start and end and uses up
  // the path. A further cut then returns nothing.
  EXPECT_EQ(cut_path_by_length(single, 5), (Polyline{{1, 2, 3}, {1, 2, 3}}));
  EXPECT_EQ(single.size(), 0u);
  EXPECT_TRUE(cut_path_by_length(single, 5).empty());

  // Coincident points are passed like any segment.
  PathRemainder repeated{{{0, 0, 0}, {0, 0, 0}, {0, 0, -4}}, 0};
  EXPECT_EQ(cut_path_by_length(repeated, 1), (Polyline{{0, 0, 0}, {0, 0, 0}, {0, 0, -1}}));
  // What remains is the cut point at -1 and the old end at -4, so the next cut starts exactly
  // where this one stopped.
  EXPECT_EQ(repeated.size(), 2u);
}

}  // namespace
}  // namespace tvk
