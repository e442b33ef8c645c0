#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <stop_token>

#include "core/cancellation.h"
#include "core/testing/cost_growth.h"
#include "las_reader/las_reader.h"
#include "server/exports/layer_las.h"

namespace tvk::exports {
namespace {

using datastore::BoreholeRecord;
using datastore::LayerLithologyRecord;
using datastore::LayerRecord;
using datastore::LayerStratigraphy;

LayerRecord layer(double from, double to, std::optional<std::string> strat,
                  std::vector<LayerLithologyRecord> shares = {}) {
  LayerRecord l;
  l.borehole_id = "B1";
  l.depth_from = from;
  l.depth_to = to;
  if (strat) l.stratigraphy = LayerStratigraphy{*strat, ""};
  l.lithologies = std::move(shares);
  return l;
}

LayerLithologyRecord share(std::string key, std::optional<double> p, std::optional<double> from = std::nullopt,
                           std::optional<double> to = std::nullopt) {
  LayerLithologyRecord l;
  l.key = std::move(key);
  l.percentage = p;
  l.percentage_from = from;
  l.percentage_to = to;
  return l;
}

struct Fixture {
  std::unordered_map<std::string, BoreholeWellEntries> wells;
  NameTable lithology{{"sand", "Sand"}};
  NameTable strat{{"A", "Unit A"}, {"X", "line\r\nSTRT.M 9 : x"}};
  std::unordered_map<std::string, double> steps;

  Fixture() { wells.emplace("B1", *borehole_well_entries(BoreholeRecord{"B1", 2, 1, 3, "EPSG:2056", 9}, "Well 1")); }
  LayerLasContext context(double default_step) { return {wells, lithology, strat, steps, default_step}; }
};

// The columns of the written file, read back with our reader.
std::vector<std::vector<double>> columns_of(const std::string& text) {
  auto parsed = las::parse_las(text);
  EXPECT_TRUE(parsed) << (parsed ? "" : las::to_string(parsed.error())) << text;
  if (!parsed) return {};
  std::vector<std::vector<double>> columns(parsed->curves.size());
  for (const auto& row : parsed->data) {
    for (std::size_t k = 0; k < row.values.size(); ++k) columns[k].push_back(row.values[k]);
  }
  return columns;
}

TEST(LayerLas, SamplesOwnedFromEachLayersTopDown) {
  struct Case {
    std::vector<LayerRecord> layers;
    double step;
    std::vector<double> depths;
    std::vector<double> strat;
  };
  const Case cases[] = {
      {{layer(0, 2, "A"), layer(2, 3.5, "B")}, 1, {0, 1, 2, 3, 4}, {0, 0, 1, 1, 1}},
      {{layer(0, 1, "A"), layer(3, 4, "B")}, 1, {0, 1, 2, 3, 4}, {0, 0, 0, 1, 1}},
      {{layer(0, 1.5, "A"), layer(1.5, 3, "B")}, 1, {0, 1, 2, 3}, {0, 0, 1, 1}},
      {{layer(10, 12, "A")}, 0.5, {10, 10.5, 11, 11.5, 12}, {0, 0, 0, 0, 0}},
      {{layer(0, 1, std::nullopt), layer(1, 2, "A"), layer(2, 3, "A")}, 1, {0, 1, 2, 3}, {-999.25, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto file = build_layer_las("B1", c.layers, true, false, f.context(c.step));
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_TRUE(file->include_strat);
    EXPECT_FALSE(file->include_litho);
    auto columns = columns_of(file->las);
    ASSERT_EQ(columns.size(), 2u) << file->las;
    EXPECT_EQ(columns[0], c.depths) << file->las;
    EXPECT_EQ(columns[1], c.strat) << file->las;
  }
}

TEST(LayerLas, LithologySharesAndTheOtherSectionOfStratigraphy) {
  Fixture f;
  f.steps["B1"] = 1;
  std::vector<LayerRecord> layers = {
      layer(0, 1, "X", {share("sand", 40), share("sand", 90), share("clay", std::nullopt, 20, 40)}),
      layer(1, 2, "A", {share("clay", std::nullopt, 20)}),
  };
  auto file = build_layer_las("B1", layers, true, true, f.context(0));
  ASSERT_TRUE(file) << file.error().message();
  const std::string& text = file->las;
  // A name with a line break stays on its own line of the ~OTHER section.
  EXPECT_NE(text.find("STRAT[0] = line  STRT.M 9 : x\nSTRAT[1] = Unit A\n"), std::string::npos) << text;
  EXPECT_NE(text.find("LITHO0.PERCENT"), std::string::npos) << text;
  EXPECT_NE(text.find(": LITHO Sand"), std::string::npos) << text;
  EXPECT_NE(text.find(": LITHO clay"), std::string::npos) << text;
  EXPECT_NE(text.find("WELL.     Well_1 "), std::string::npos) << text;
  EXPECT_NE(text.find("EPSG:2056 1,2, elevation 3"), std::string::npos) << text;
  auto columns = columns_of(text);
  ASSERT_EQ(columns.size(), 4u) << text;
  EXPECT_EQ(columns[1], (std::vector<double>{0, 1, 1}));
  EXPECT_EQ(columns[2], (std::vector<double>{40, 0, 0}));
  EXPECT_EQ(columns[3], (std::vector<double>{30, -999.25, -999.25}));
}

TEST(LayerLas, RefusesAStepThatCannotSampleAndGridsTooLarge) {
  struct Case {
    double bottom;
    double step;
    std::optional<std::string> message_part;  // absent: written
  };
  const Case cases[] = {
      {100, 0, "Invalid default_step 0"},
      {100, -1, "Invalid default_step -1"},
      {100, std::nan(""), "Invalid default_step NaN"},
      {100, INFINITY, "Invalid default_step inf"},
      {10'000'000, 1, "10000001 samples"},
      {1e300, 1e-300, "more than 18446744073709551615 samples"},
      {100, 0.5, std::nullopt},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto file = build_layer_las("B1", {layer(0, c.bottom, "A")}, true, false, f.context(c.step));
    if (!c.message_part) {
      EXPECT_TRUE(file) << c.step;
      continue;
    }
    ASSERT_FALSE(file) << c.step;
    ASSERT_NE(file.error().carried_status(), nullptr);
    EXPECT_EQ(file.error().carried_status()->code, rpc::StatusCode::INVALID_ARGUMENT);
    EXPECT_NE(file.error().message().find(*c.message_part), std::string::npos) << file.error().message();
  }
}

TEST(LayerLas, ANameWithAColonCannotBeACurveDescription) {
  Fixture f;
  f.lithology["sand"] = "Sand: fine";
  auto file = build_layer_las("B1", {layer(0, 1, "A", {share("sand", 1)})}, false, true, f.context(1));
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().carried_status(), nullptr);
}

// The file is weighed against the budget before it is sampled, by a bound of its size from its
// sample count and its columns: a room a byte short of the text refuses it with RESOURCE_EXHAUSTED
// and a bound no smaller than the text, twice its size makes it; nothing is held afterwards. The
// grids' depths are written in their shortest form, some of them long: 0.30000000000000004 at the
// step 0.1, digits far below the point where a grid crosses zero, many integer digits far down.
TEST(LayerLas, AFileIsWeighedByABoundOfItsSizeBeforeItIsSampled) {
  struct Case {
    double top;
    double bottom;
    double step;
  };
  const Case cases[] = {
      {0, 20, 0.01}, {0, 20, 0.1}, {-1.3, 1.7, 0.01}, {-20, -10, 0.03}, {1e7, 1e7 + 5, 1e-3}, {5, 5, 1}, {2, 3, 1},
  };
  Fixture f;
  for (const auto& c : cases) {
    const double middle = (c.top + c.bottom) / 2;
    const std::vector<LayerRecord> layers = {layer(c.top, middle, "A", {share("sand", 60)}),
                                             layer(middle, c.bottom, "X")};
    const std::string name = std::to_string(c.top) + " " + std::to_string(c.step);
    auto unbounded = build_layer_las("B1", layers, true, true, f.context(c.step));
    ASSERT_TRUE(unbounded) << unbounded.error().message();
    const std::size_t size = unbounded->las.size();

    for (const std::size_t room : {2 * size, size - 1}) {
      std::size_t asked = 0;
      runtime::MemoryBudget budget(1'000'000 + room, [&] {
        ++asked;
        return std::size_t{1'000'000};
      });
      auto context = f.context(c.step);
      context.budget = &budget;
      auto file = build_layer_las("B1", layers, true, true, context);
      EXPECT_EQ(asked, 1u) << name;
      EXPECT_TRUE(budget.take(room)) << name << ": the room went back once the call ended";
      if (room != size - 1) {
        ASSERT_TRUE(file) << name << ": " << file.error().message();
        EXPECT_EQ(file->las, unbounded->las) << name;
        continue;
      }
      ASSERT_FALSE(file) << name << ": a bound below the text's size";
      ASSERT_NE(file.error().carried_status(), nullptr);
      EXPECT_EQ(file.error().carried_status()->code, rpc::StatusCode::RESOURCE_EXHAUSTED);
      const std::string prefix = "The layer data of borehole B1 would take ";
      const std::string& message = file.error().message();
      ASSERT_EQ(message.substr(0, prefix.size()), prefix);
      EXPECT_GE(std::stoull(message.substr(prefix.size())), size) << message;
      EXPECT_THAT(message, ::testing::EndsWith(" bytes, more than the server's memory bound of " +
                                               std::to_string(1'000'000 + room) + " bytes leaves room for now"));
    }
  }
}

// A file that cannot fit costs no sampling: refusing it takes as long for a grid of 800,000
// samples as for one of 200,000.
TEST(LayerLas, ARefusedFileCostsTheSameWhateverItsSampleCount) {
  Fixture f;
  runtime::MemoryBudget budget(1000, [] { return std::size_t{1000}; });
  auto context = f.context(1.0);
  context.budget = &budget;
  const auto ratios = testing::doubling_ratios(
      [&](std::size_t n) {
        auto file =
            build_layer_las("B1", {layer(0, static_cast<double>(n), "A", {share("sand", 60)})}, true, true, context);
        ASSERT_FALSE(file);
        ASSERT_NE(file.error().carried_status(), nullptr);
        EXPECT_EQ(file.error().carried_status()->code, rpc::StatusCode::RESOURCE_EXHAUSTED);
      },
      200'000);
  for (double r : ratios) EXPECT_LT(r, 1.5) << testing::ratios_text(ratios);
}

// A call that goes as the file takes its room, just before its first sample, stops the sampling
// of a file of a million lines within a stop interval, with the call's own error.
TEST(LayerLas, AGoneCallStopsInsideTheSamplingOfAFile) {
  Fixture f;
  std::stop_source call;
  runtime::MemoryBudget budget(SIZE_MAX, [&] {
    call.request_stop();
    return std::size_t{0};
  });
  auto plan = plan_layer_las("B1", {layer(0, 1'000'000, "A")}, true, false, f.context(1));
  ASSERT_TRUE(plan) << plan.error().message();
  const CancellationScope scope(call.get_token());
  auto file = sample_layer_las(*plan, &budget);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message(), kCancelledWorkText);
}

}  // namespace
}  // namespace tvk::exports
