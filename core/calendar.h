#pragma once
// Calendar dates and times of day without time zone, as metadata documents write them.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tvk {

// A day of the proleptic Gregorian calendar.
struct Date {
  std::int32_t year = 1970;
  std::uint8_t month = 1;  // 1 to 12
  std::uint8_t day = 1;    // 1 to the length of the month
  bool operator==(const Date&) const = default;
};

// A date and a time of day to the nanosecond. The second is 0 to 59: a leap second is held as
// the first second after it, so that the nanoseconds stay below one second.
struct Timestamp {
  Date date;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  std::uint32_t nanosecond = 0;
  bool operator==(const Timestamp&) const = default;
};

// Days from 1970-01-01 to `date` (negative before it).
std::int64_t days_since_epoch(const Date& date);
// The date `days` after 1970-01-01.
Date date_from_days(std::int64_t days);
// Whole seconds from 1970-01-01T00:00:00 to `t`, both taken as UTC.
std::int64_t seconds_since_epoch(const Timestamp& t);

// The years a date may have.
inline constexpr std::int32_t min_year = -999'999;
inline constexpr std::int32_t max_year = 999'999;

// "Y-M-DTh:m:s[.fraction]": the year with 1 to 4 digits or any number after a sign, the other
// fields with 1 or 2 digits, white space allowed around every number and separator (not between
// the second and the "."), fraction digits after the ninth ignored. No time zone. Absent when the
// text does not match or names no real date and time.
std::optional<Timestamp> parse_timestamp(std::string_view text);
// "Y-M-D" under the same rules.
std::optional<Date> parse_date(std::string_view text);

}  // namespace tvk
