/*
 * Checks the layer LAS export by planning a file, writing it into an in-memory archive and, where
 * sampled values matter, parsing the text again to compare whole columns. The record makers and
 * the fixture describe one borehole, B1, and build_layer_las runs the two calls in their required
 * order, since the write takes the plan. Other tests stop at the plan to look at its cost, hold
 * its size bound against the written text, or cancel between plan and write.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <stop_token>

#include "core/cancellation.h"
#include "core/testing/cost_growth.h"
#include "las_reader/las_reader.h"
#include "server/datastore_api/testing/las_file_list.h"
#include "server/exports/layer_las.h"

namespace tvk::exports {
namespace {

using datastore::BoreholeRecord;
using datastore::LayerLithologyRecord;
using datastore::LayerRecord;
using datastore::LayerStratigraphy;

// An absent `strat` leaves the layer without stratigraphy, which the sampling test expects to come
// out as the null value -999.25. The borehole id is fixed to B1, the key under which Fixture
// stores its well entries.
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

// A share is given as one percentage or as a range: the tests expect 20 to 40 to be written as 30,
// and a range with only its lower end as the null value.
LayerLithologyRecord share(std::string key, std::optional<double> p, std::optional<double> from = std::nullopt,
                           std::optional<double> to = std::nullopt) {
  LayerLithologyRecord l;
  l.key = std::move(key);
  l.percentage = p;
  l.percentage_from = from;
  l.percentage_to = to;
  return l;
}

// A context refers to these maps instead of copying them, so the fixture has to outlive it; only
// the default step is held by value.
struct Fixture {
  std::unordered_map<std::string, BoreholeWellEntries> wells;
  NameTable lithology{{"sand", "Sand"}};
  NameTable strat{{"A", "Unit A"}, {"X", "line\r\nSTRT.M 9 : x"}};
  std::unordered_map<std::string, double> steps;

  Fixture() { wells.emplace("B1", *borehole_well_entries(BoreholeRecord{"B1", 2, 1, 3, "EPSG:2056", 9}, "Well 1")); }
  LayerLasContext context(double default_step) { return {wells, lithology, strat, steps, default_step}; }
};

// The planned file as written into an archive.
datastore::DsResult<datastore::ExportedLasFile> build_layer_las(const std::string& id,
                                                                const std::vector<LayerRecord>& layers, bool strat,
                                                                bool litho, const LayerLasContext& context) {
  auto plan = plan_layer_las(id, layers, strat, litho, context);
  if (!plan) return unexpected(std::move(plan).error());
  datastore::testing::LasFileList archive;
  if (auto written = write_layer_las(*plan, archive); !written) return unexpected(std::move(written).error());
  return std::move(archive.files.at(0));
}

// The columns of the written file, read back with our reader.
std::vector<std::vector<double>> columns_of(const std::string& text) {
  auto parsed = las::parse_las(text);
  EXPECT_TRUE(parsed) << (parsed ? "" : las::to_string(parsed.error())) << text;
  if (!parsed) return {};
  // Rows are turned into columns: columns[0] is the depth index and the curves follow in file
  // order.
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
  // A layer holds from its top, included, until the next one starts: with layers 0 to 1 and 3 to
  // 4, depths 1 and 2 still give index 0 and depth 3 gives 1. The grid runs on to the first step
  // at or below the bottom, so 3.5 at step 1 ends at 4, which repeats the last layer. Two layers
  // of the same unit share one index.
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
  // The default step passed below is 0, which would be refused if it were used, so a written file
  // shows that the borehole's own step comes first.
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
  // The name table has no clay, so the key stands in for the name.
  EXPECT_NE(text.find(": LITHO clay"), std::string::npos) << text;
  EXPECT_NE(text.find("WELL.     Well_1 "), std::string::npos) << text;
  EXPECT_NE(text.find("EPSG:2056 1,2, elevation 3"), std::string::npos) << text;
  auto columns = columns_of(text);
  ASSERT_EQ(columns.size(), 4u) << text;
  EXPECT_EQ(columns[1], (std::vector<double>{0, 1, 1}));
  // Of the two sand shares in the first layer, the first, 40, counts and 90 is dropped. The second
  // layer has no sand, which gives 0 and not null; its clay is listed but has no usable
  // percentage, which gives null.
  EXPECT_EQ(columns[2], (std::vector<double>{40, 0, 0}));
  EXPECT_EQ(columns[3], (std::vector<double>{30, -999.25, -999.25}));
}

TEST(LayerLas, RefusesAStepThatCannotSampleAndGridsTooLarge) {
  struct Case {
    double bottom;
    double step;
    std::optional<std::string> message_part;  // absent: written
  };
  // The grid counts both ends: 0 to 10,000,000 at step 1 makes 10,000,001 samples, one over
  // kMaxLayerSamples. 1e300 divided by 1e-300 overflows a double to infinity, so the message names
  // the largest 64-bit number instead of a count.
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
  // Unlike a refused step, which carries INVALID_ARGUMENT, this failure carries no status of its
  // own.
  EXPECT_EQ(file.error().carried_status(), nullptr);
}

// The bound of a file's size, known from its sample count and its columns before any sample is
// made, holds its text and is not so loose that it refuses what fits: at least the text's size, at
// most twice it. The grids' depths are written in their shortest form, some of them long:
// 0.30000000000000004 at the step 0.1, digits far below the point where a grid crosses zero, many
// integer digits far down.
TEST(LayerLas, TheBoundOfAFileHoldsItsText) {
  struct Case {
    double top;
    double bottom;
    double step;
  };
  // {5, 5, 1} has two layers of no thickness and {2, 3, 1} a grid of two depths, so the bound is
  // also held to its limits where the header outweighs the samples.
  const Case cases[] = {
      {0, 20, 0.01}, {0, 20, 0.1}, {-1.3, 1.7, 0.01}, {-20, -10, 0.03}, {1e7, 1e7 + 5, 1e-3}, {5, 5, 1}, {2, 3, 1},
  };
  Fixture f;
  for (const auto& c : cases) {
    const double middle = (c.top + c.bottom) / 2;
    const std::vector<LayerRecord> layers = {layer(c.top, middle, "A", {share("sand", 60)}),
                                             layer(middle, c.bottom, "X")};
    const std::string name = std::to_string(c.top) + " " + std::to_string(c.step);
    auto plan = plan_layer_las("B1", layers, true, true, f.context(c.step));
    ASSERT_TRUE(plan) << plan.error().message();
    auto file = build_layer_las("B1", layers, true, true, f.context(c.step));
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_GE(plan->text_bytes, file->las.size()) << name;
    EXPECT_LE(plan->text_bytes, 2 * file->las.size()) << name;
  }
}

// A plan makes no sample: planning a grid of 800,000 samples takes as long as one of 200,000.
TEST(LayerLas, APlanCostsTheSameWhateverItsSampleCount) {
  Fixture f;
  const auto context = f.context(1.0);
  const auto ratios = testing::doubling_ratios(
      [&](std::size_t n) {
        auto plan =
            plan_layer_las("B1", {layer(0, static_cast<double>(n), "A", {share("sand", 60)})}, true, true, context);
        ASSERT_TRUE(plan);
      },
      200'000);
  // Work that grew with the samples would double with n and give ratios near 2, while work
  // independent of them stays near 1; 1.5 parts the two with room for timing noise.
  for (double r : ratios) EXPECT_LT(r, 1.5) << testing::ratios_text(ratios);
}

// A call that has gone stops the sampling of a file of a million lines within a stop interval,
// with the call's own error, before any of it reaches the archive.
TEST(LayerLas, AGoneCallStopsInsideTheSamplingOfAFile) {
  Fixture f;
  auto plan = plan_layer_las("B1", {layer(0, 1'000'000, "A")}, true, false, f.context(1));
  ASSERT_TRUE(plan) << plan.error().message();
  std::stop_source call;
  call.request_stop();
  // The scope opens after planning, so the plan succeeds and the stop already requested is met
  // inside write_layer_las.
  const CancellationScope scope(call.get_token());
  datastore::testing::LasFileList archive;
  auto written = write_layer_las(*plan, archive);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), kCancelledWorkText);
  EXPECT_TRUE(archive.files.empty());
}

}  // namespace
}  // namespace tvk::exports
