// The overview's entries: the range of one log's values, and the merge by name.
#include "server/borehole_logs/log_overview.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tvk::borehole_logs {
namespace {

using datastore::LogOverview;
using Bound = std::optional<double>;
// Serves only as input: NaN does not equal itself, so an expected NaN could not be compared with
// EXPECT_EQ.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(LogOverview, RangesOverThePresentValues) {
  struct Case {
    std::vector<std::optional<double>> values;
    Bound min, max;
  };
  // Zero counts as a value and not as an absence. In the last case NaN comes first and seeds both
  // bounds, and the 2 after it must replace it.
  const Case cases[] = {
      {{}, std::nullopt, std::nullopt}, {{std::nullopt, std::nullopt}, std::nullopt, std::nullopt},
      {{std::nullopt, 0.0}, 0.0, 0.0},  {{3, std::nullopt, -1, 7}, -1, 7},
      {{kNaN, 2, kNaN, 1}, 1, 2},
  };
  for (const auto& c : cases) {
    // The depth column is empty although values are present: the range is taken from the values
    // alone.
    auto entry = overview_of(datastore::LogValuesRecord{"B",
                                                        {"GR", "d", "API"},
                                                        std::make_shared<const datastore::ValueColumn>(c.values),
                                                        std::make_shared<const datastore::DepthColumn>()});
    EXPECT_EQ(entry.min_value, c.min);
    EXPECT_EQ(entry.max_value, c.max);
    EXPECT_EQ(entry.name, "GR");
    EXPECT_EQ(entry.unit, "API");
  }
}

TEST(LogOverview, MergesByNameKeepingTheFirstDescriptionAndSortsInByteOrder) {
  // The first GR entry has no range but gives the description and unit. The later ones join to
  // -2..3, stay there through the NaN entry and widen to -2..9. Upper case sorts before lower case
  // in byte order, so gr comes last, after GRX.
  auto merged = merge_log_overview({
      {1, 5, "gr", "lower", std::nullopt},
      {std::nullopt, std::nullopt, "GR", "first", "API"},
      {-2, 3, "GR", "second", "CPS"},
      {kNaN, kNaN, "GR", "third", std::nullopt},
      {0, 9, "GR", std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, "G", std::nullopt, std::nullopt},
      {4, 4, "GRX", std::nullopt, std::nullopt},
  });
  ASSERT_EQ(merged.size(), 4u);
  EXPECT_EQ(merged[0], (LogOverview{std::nullopt, std::nullopt, "G", std::nullopt, std::nullopt}));
  EXPECT_EQ(merged[1], (LogOverview{-2, 9, "GR", "first", "API"}));
  EXPECT_EQ(merged[2].name, "GRX");
  EXPECT_EQ(merged[3], (LogOverview{1, 5, "gr", "lower", std::nullopt}));
}

}  // namespace
}  // namespace tvk::borehole_logs
