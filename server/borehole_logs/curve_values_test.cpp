// Curve values of a parsed document: the depth curve's units, NULL samples, and which requested
// names make a record.
#include "server/borehole_logs/curve_values.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "helpers/runtime/process_memory.h"
#include "helpers/runtime/testing/reading_every_take.h"
#include "server/borehole_logs/testing/las_sample.h"
#include "server/datastore_api/testing/refusal.h"

namespace tvk::borehole_logs {
namespace {

using datastore::DatastoreError;
using testing::LasSample;
using Values = std::vector<std::optional<double>>;

// The document keeps views into the text: both stay in place.
struct Parsed {
  explicit Parsed(const LasSample& sample) : text(sample.text()) {
    auto parsed = las::parse_las(text);
    EXPECT_TRUE(parsed) << (parsed ? "" : las::to_string(parsed.error()));
    if (parsed) las = std::move(*parsed);
  }
  Parsed(const Parsed&) = delete;
  Parsed& operator=(const Parsed&) = delete;
  std::string text;
  las::ParsedLas las;
};

std::vector<datastore::LogValuesRecord> drain(LasCurveValues values) {
  std::vector<datastore::LogValuesRecord> out;
  for (;;) {
    auto r = values.next();
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    if (!r || !*r) return out;
    out.push_back(std::move(**r));
  }
}

TEST(CurveValues, ConvertsTheDepthCurveToMetresOrRefusesItsUnit) {
  struct Case {
    std::string curves;
    std::vector<double> depths;           // when it succeeds
    std::optional<DatastoreError> error;  // when it fails
  };
  const Case cases[] = {
      {"DEPT.M : d\nGR.API : g\n", {1000, -999.25}, std::nullopt},
      {"DEPT.FT : d\nGR.API : g\n", {304.8, -999.25 * 0.3048}, std::nullopt},  // NULL depths scale too
      {"DEPTH.F : d\nGR.API : g\n", {304.8, -999.25 * 0.3048}, std::nullopt},
      {"DEPT. : d\nGR.API : g\n", {1000, -999.25}, std::nullopt},
      {"TIME.S : t\nGR.API : g\nDEPT.M : d\n", {1000, -999.25}, std::nullopt},  // a later depth curve serves
      {"DEPT.S : d\nGR.API : g\n", {}, DatastoreError::failed_to_parse_las("Unexpected time unit for depth values")},
      {"DEPT.KM : d\nGR.API : g\n",
       {},
       DatastoreError::failed_to_parse_las("Unexpected custom unit `KM` for depth values")},
      {"TIME.S : t\nGR.API : g\n", {}, DatastoreError::not_found()},
      {"INDEX. : i\nGR.API : g\n", {}, DatastoreError::not_found()},
  };
  for (const auto& c : cases) {
    LasSample sample;
    sample.curves = c.curves;
    sample.index_unit = c.curves.starts_with("TIME") ? "S" : c.curves.starts_with("INDEX") ? "" : "M";
    // The depth column holds 1000 and the NULL value; GR holds 1 and 2.
    const bool depth_last = c.curves.starts_with("TIME") && c.curves.ends_with("DEPT.M : d\n");
    sample.data = depth_last ? "0 1 1000\n1 2 -999.25\n" : "1000 1\n-999.25 2\n";
    Parsed p(sample);
    auto values = las_curve_values(p.las, "B1", {"GR"}, runtime::unbounded_budget());
    if (c.error) {
      ASSERT_FALSE(values) << c.curves;
      ASSERT_NE(values.error().datastore_error(), nullptr);
      EXPECT_EQ(*values.error().datastore_error(), *c.error) << c.curves;
      continue;
    }
    ASSERT_TRUE(values) << c.curves << values.error().message();
    auto records = drain(std::move(*values));
    ASSERT_EQ(records.size(), 1u) << c.curves;
    EXPECT_EQ(records[0].borehole_id, "B1");
    ASSERT_EQ(records[0].depths->size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) EXPECT_DOUBLE_EQ((*records[0].depths)[i], c.depths[i]) << c.curves;
    EXPECT_EQ(*records[0].values, (Values{1, 2}));
  }
}

TEST(CurveValues, LeavesOutSamplesEqualToTheNullValue) {
  struct Case {
    std::string null;
    std::string column;
    Values values;
  };
  const Case cases[] = {
      {"-999.25", "-999.2500 -999.2499 5", {std::nullopt, -999.2499, 5}},
      {"0", "0 -0.0 0.5", {std::nullopt, std::nullopt, 0.5}},
  };
  for (const auto& c : cases) {
    LasSample sample;
    sample.null = c.null;
    std::istringstream column(c.column);
    sample.data.clear();
    std::string v;
    for (int depth = 0; column >> v; ++depth) sample.data += std::to_string(depth) + " " + v + "\n";
    Parsed p(sample);
    auto records = drain(*las_curve_values(p.las, "B", {"GR"}, runtime::unbounded_budget()));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(*records[0].values, c.values) << c.null;
  }
}

TEST(CurveValues, MakesARecordPerRequestedNameOfAFreeCurve) {
  LasSample sample;
  sample.curves = "DEPT.M : depth\nGR.API : first gamma\nGR.CPS : second gamma\nSP. :\nTIME.S : t\n";
  sample.data = "0 1 2 3 4\n1 5 6 7 8\n";
  Parsed p(sample);
  auto values = las_curve_values(p.las, "B", {"GR", "gr", "DEPT", "DEPTH", "TIME", "INDEX", "SP", "XX", "GR"},
                                 runtime::unbounded_budget());
  ASSERT_TRUE(values);
  auto records = drain(std::move(*values));
  ASSERT_EQ(records.size(), 3u);
  // The first of two curves of one name gives both values and description.
  EXPECT_EQ(records[0].log, (datastore::LogInfo{"GR", "first gamma", "API"}));
  EXPECT_EQ(*records[0].values, (Values{1, 5}));
  EXPECT_EQ(*records[0].depths, (std::vector<double>{0, 1}));
  // An empty description and an empty unit field are absent.
  EXPECT_EQ(records[1].log, (datastore::LogInfo{"SP", std::nullopt, std::nullopt}));
  EXPECT_EQ(*records[1].values, (Values{3, 7}));
  EXPECT_EQ(records[2], records[0]);
  // A name requested again shares the first record's values; all share the depths.
  EXPECT_EQ(records[2].values, records[0].values);
  EXPECT_EQ(records[1].depths, records[0].depths);
}

// Each column is weighed before it is made, beside what the allocator counts in use: the depth
// column once, a curve's values once however often the curve is requested, and what the bound
// has no room for ends the records with RESOURCE_EXHAUSTED. The limits are the columns' own
// bytes: 1000 depths of 8 bytes and 1000 values of 16.
TEST(CurveValues, WeighsEachColumnOnceBeforeItIsMade) {
  LasSample sample;
  sample.data.clear();
  constexpr std::size_t rows = 1000;
  for (std::size_t i = 0; i < rows; ++i) sample.data += std::to_string(i) + " 1\n";
  Parsed p(sample);
  constexpr std::size_t depths = rows * 8;
  constexpr std::size_t values = rows * 16;
  struct Case {
    std::size_t limit;    // beyond what was in use before
    std::size_t names;    // GR requested this often
    std::size_t made;     // records made before the refusal, or all of them
    std::string refused;  // the piece refused; empty: none
  };
  const std::string depth_column = "The depth column of a LAS log of borehole B";
  const std::string gr_values = "The values of log GR of borehole B";
  const Case cases[] = {
      {depths - 1, 1, 0, depth_column},
      {depths + values - 1, 1, 0, gr_values},
      {depths + values + 4000, 1, 1, ""},
      {std::size_t{1} << 20, 1000, 1000, ""},  // the repeats share the values: copies would take 16 MB
  };
  for (const auto& c : cases) {
    std::vector<datastore::LogValuesRecord> kept;
    kept.reserve(c.names);
    const std::size_t base = runtime::allocated_bytes();
    runtime::MemoryBudget budget(base + c.limit, runtime::allocated_bytes, runtime::testing::reading_every_take());
    std::optional<datastore::Report> refusal;
    auto each = each_curve_values(p.las, "B", std::vector<std::string>(c.names, "GR"), budget,
                                  [&](datastore::LogValuesRecord r) { kept.push_back(std::move(r)); });
    if (!each) refusal = each.error();
    EXPECT_EQ(kept.size(), c.made) << c.limit;
    ASSERT_EQ(refusal.has_value(), !c.refused.empty()) << c.limit;
    if (refusal) {
      EXPECT_THAT(*refusal, datastore::testing::IsRefusalStartingWith(c.refused + " would take")) << c.limit;
    }
  }
}

// A record's bound covers what a list of such records takes, as the allocator counts it.
TEST(CurveValues, ARecordsBoundCoversItsPlaceInAGrowingList) {
  const datastore::LogInfo infos[] = {{"GR", std::nullopt, std::nullopt},
                                      {std::string(60, 'N'), std::string(200, 'd'), std::string(30, 'u')}};
  const std::string ids[] = {"B", std::string(80, 'B')};
  for (const auto& id : ids) {
    for (const auto& info : infos) {
      constexpr std::size_t n = 1000;
      const std::size_t base = runtime::allocated_bytes();
      {
        std::vector<datastore::LogValuesRecord> records;
        for (std::size_t k = 0; k < n; ++k) records.push_back({id, info, nullptr, nullptr});
        const std::size_t taken = runtime::allocated_bytes() - base;
        EXPECT_GE(n * datastore::record_bytes(id, info), taken) << info.name;
        EXPECT_LE(n * datastore::record_bytes(id, info), 3 * taken) << "a bound this loose refuses what fits";
      }
    }
  }
}

}  // namespace
}  // namespace tvk::borehole_logs
