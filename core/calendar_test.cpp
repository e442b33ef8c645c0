#include "core/calendar.h"

#include <gtest/gtest.h>

namespace tvk {
namespace {

// The protocol carries timestamps and dates as seconds since 1970-01-01 UTC.
TEST(Calendar, SecondsSinceEpoch) {
  struct Case {
    Timestamp t;
    std::int64_t seconds;
  };
  // clang-format off
  const Case cases[] = {
      {{{1970, 1, 1}, 0, 0, 0, 0}, 0},
      {{{1969, 12, 31}, 23, 59, 59, 0}, -1},
      {{{2000, 2, 29}, 12, 0, 0, 0}, 951825600},
      {{{2016, 12, 31}, 23, 59, 59, 0}, 1483228799},
      {{{1900, 3, 1}, 0, 0, 0, 0}, -2203891200},
      {{{-1, 12, 31}, 0, 0, 0, 0}, -62167305600},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(seconds_since_epoch(c.t), c.seconds) << c.t.date.year;
}

TEST(Calendar, DaysRoundTripAcrossCenturiesAndEras) {
  for (std::int64_t days = -800'000; days <= 800'000; days += 7) {
    Date d = date_from_days(days);
    ASSERT_EQ(days_since_epoch(d), days);
    ASSERT_GE(d.day, 1);
    ASSERT_LE(d.month, 12);
  }
}

TEST(Calendar, LeapSecondCarriesIntoTheNextYear) {
  auto t = parse_timestamp("1999-12-31T23:59:60");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(*t, (Timestamp{{2000, 1, 1}, 0, 0, 0, 0}));
  EXPECT_FALSE(parse_timestamp("+999999-12-31T23:59:60").has_value());
  EXPECT_FALSE(parse_date("+1000000-01-01").has_value());
  EXPECT_EQ(parse_date("-999999-01-01"), (Date{-999999, 1, 1}));
}

}  // namespace
}  // namespace tvk
