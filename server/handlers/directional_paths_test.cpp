/*
 * Checks list_layers_with_path_intern in its four courses: no layers, no survey, a survey that can
 * be computed and one that cannot. Small builders make the layers and survey stations for one
 * fixed borehole, and a log capture counts the warnings, since a fallback after a failure differs
 * from a plain vertical path only in what is logged.
 */
#include "server/handlers/directional_paths.h"

#include <gtest/gtest.h>

#include "server/handlers/handler_support.h"

namespace tvk::handlers {
namespace {

datastore::LayerRecord layer(std::string id, double from, double to) {
  datastore::LayerRecord l;
  l.borehole_id = "B1";
  l.id = std::move(id);
  l.depth_from = from;
  l.depth_to = to;
  return l;
}

datastore::DirectionalData station(double from, double to, double inclination, double azimuth) {
  datastore::DirectionalData d;
  d.borehole_id = "B1";
  d.depth_from = from;
  d.depth_to = to;
  d.inclination = inclination;
  d.azimuth = azimuth;
  return d;
}

// Its position is far from zero, so a path that was not made relative to the collar would miss the
// expected offsets by a wide margin.
const datastore::BoreholeRecord kBorehole{"B1", 5'600'000, 2'600'000, 50, "EPSG:2056", 100};

// The size is asserted first because the loop indexes both lists. A failed ASSERT leaves only this
// helper, and the calling test goes on.
void expect_path(const std::vector<PathPoint>& path, std::vector<PathPoint> expected) {
  ASSERT_EQ(path.size(), expected.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    EXPECT_NEAR(path[i].x, expected[i].x, 1e-6) << i;
    EXPECT_NEAR(path[i].y, expected[i].y, 1e-6) << i;
    EXPECT_NEAR(path[i].z, expected[i].z, 1e-6) << i;
  }
}

std::size_t warnings(const log::ScopedCapture& capture) {
  std::size_t n = 0;
  // The comparison adds 1 for a warning and 0 for an event of another level.
  for (const auto& e : capture.events_of(kTarget)) n += e.level == log::Level::Warn;
  return n;
}

TEST(DirectionalPaths, NoLayersGiveNothingWhateverTheSurvey) {
  log::ScopedCapture capture;
  EXPECT_TRUE(list_layers_with_path_intern(kBorehole, {}, {station(0, 100, 0, 0)}).empty());
  EXPECT_TRUE(list_layers_with_path_intern(kBorehole, {}, {}).empty());
  EXPECT_EQ(warnings(capture), 0u);
}

TEST(DirectionalPaths, WithoutSurveyEachLayerGoesStraightDown) {
  log::ScopedCapture capture;
  auto out = list_layers_with_path_intern(kBorehole, {layer("a", 0, 12.5), layer("b", 12.5, 20)}, {});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].layer.id, "a");
  expect_path(out[0].path, {{0, 0, 0}, {0, 0, -12.5}});
  expect_path(out[1].path, {{0, 0, -12.5}, {0, 0, -20}});
  EXPECT_EQ(warnings(capture), 0u);
}

// Inclination 0 sends the case through the real computation, not the fallback, and must still give
// two points per layer that match the vertical segments.
TEST(DirectionalPaths, AStraightSurveyGivesTheVerticalSegmentsRelativeToTheCollar) {
  auto out = list_layers_with_path_intern(kBorehole, {layer("a", 0, 10), layer("b", 10, 30)}, {station(0, 100, 0, 0)});
  ASSERT_EQ(out.size(), 2u);
  expect_path(out[0].path, {{0, 0, 0}, {0, 0, -10}});
  expect_path(out[1].path, {{0, 0, -10}, {0, 0, -30}});
}

TEST(DirectionalPaths, AFailedComputationIsLoggedAndEveryLayerGetsItsVerticalPath) {
  log::ScopedCapture capture;
  auto out =
      list_layers_with_path_intern(kBorehole, {layer("a", 0, 10), layer("bad", 10, 10)}, {station(0, 100, 10, 45)});
  ASSERT_EQ(out.size(), 2u);
  expect_path(out[0].path, {{0, 0, 0}, {0, 0, -10}});
  expect_path(out[1].path, {{0, 0, -10}, {0, 0, -10}});
  // One warning for the borehole, not one per layer.
  ASSERT_EQ(warnings(capture), 1u);
  auto message = capture.events_of(kTarget).back().message;
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the wording of the reason open.
  EXPECT_EQ(message.rfind("Failed calculating directional path for borehole B1, reason: ", 0), 0u) << message;
}

}  // namespace
}  // namespace tvk::handlers
