#include "server/db_datastore/float_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace tvk::datastore {
namespace {

TEST(FloatOrder, SortsEveryKindOfValueIntoTheTotalOrder) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> values{nan, 1.0, -0.0, inf, -inf, 0.0, -2.5, 1e-310, -1e-310};
  std::sort(values.begin(), values.end(), total_order_less);
  ASSERT_EQ(values.size(), 9u);
  EXPECT_EQ(values[0], -inf);
  EXPECT_EQ(values[1], -2.5);
  EXPECT_EQ(values[2], -1e-310);
  EXPECT_TRUE(values[3] == 0.0 && std::signbit(values[3]));
  EXPECT_TRUE(values[4] == 0.0 && !std::signbit(values[4]));
  EXPECT_EQ(values[5], 1e-310);
  EXPECT_EQ(values[6], 1.0);
  EXPECT_EQ(values[7], inf);
  EXPECT_TRUE(std::isnan(values[8]));
}

}  // namespace
}  // namespace tvk::datastore
