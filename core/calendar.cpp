#include "core/calendar.h"

namespace tvk {
namespace {

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(std::int64_t year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : days[month - 1];
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A cursor over the text with the few steps the two formats are made of.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  void skip_space() {
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  }
  bool literal(char c) {
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // 1 to `max_digits` digits (0: any number), value at most `limit`.
  std::optional<std::int64_t> number(std::size_t max_digits, std::int64_t limit) {
    skip_space();
    std::size_t start = pos_;
    std::int64_t value = 0;
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      if (max_digits != 0 && pos_ - start == max_digits) return std::nullopt;
      value = value * 10 + (text_[pos_] - '0');
      if (value > limit) return std::nullopt;
      ++pos_;
    }
    if (pos_ == start) return std::nullopt;
    return value;
  }
  std::optional<std::int64_t> year() {
    skip_space();
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
      bool negative = text_[pos_] == '-';
      ++pos_;
      if (pos_ >= text_.size() || !is_digit(text_[pos_])) return std::nullopt;
      auto v = number(0, negative ? -std::int64_t{min_year} : max_year);
      if (!v) return std::nullopt;
      return negative ? -*v : *v;
    }
    return number(4, 9999);
  }
  // "." and one or more digits, directly after the second; nanoseconds from the first nine.
  std::optional<std::uint32_t> fraction() {
    if (pos_ >= text_.size() || text_[pos_] != '.') return 0;
    ++pos_;
    std::size_t start = pos_;
    std::uint32_t nanos = 0;
    for (; pos_ < text_.size() && is_digit(text_[pos_]); ++pos_) {
      if (pos_ - start < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(text_[pos_] - '0');
    }
    std::size_t digits = pos_ - start;
    if (digits == 0) return std::nullopt;
    for (std::size_t i = digits; i < 9; ++i) nanos *= 10;
    return nanos;
  }
  bool at_end() {
    skip_space();
    return pos_ == text_.size();
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

std::optional<Date> scan_date(Scanner& s) {
  auto year = s.year();
  if (!year || !s.literal('-')) return std::nullopt;
  auto month = s.number(2, 12);
  if (!month || *month < 1 || !s.literal('-')) return std::nullopt;
  auto day = s.number(2, 31);
  if (!day || *day < 1 || *day > days_in_month(*year, static_cast<int>(*month))) return std::nullopt;
  return Date{static_cast<std::int32_t>(*year), static_cast<std::uint8_t>(*month), static_cast<std::uint8_t>(*day)};
}

}  // namespace

std::int64_t days_since_epoch(const Date& date) {
  // Days from civil: March-based years, so that the leap day ends the year.
  std::int64_t y = date.year - (date.month <= 2 ? 1 : 0);
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yoe = y - era * 400;
  std::int64_t m = date.month;
  std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + date.day - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

Date date_from_days(std::int64_t days) {
  days += 719468;
  std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  std::int64_t doe = days - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return Date{static_cast<std::int32_t>(year), static_cast<std::uint8_t>(month), static_cast<std::uint8_t>(day)};
}

std::int64_t seconds_since_epoch(const Timestamp& t) {
  return days_since_epoch(t.date) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

std::optional<Timestamp> parse_timestamp(std::string_view text) {
  Scanner s(text);
  auto date = scan_date(s);
  if (!date || !s.literal('T')) return std::nullopt;
  auto hour = s.number(2, 23);
  if (!hour || !s.literal(':')) return std::nullopt;
  auto minute = s.number(2, 59);
  if (!minute || !s.literal(':')) return std::nullopt;
  auto second = s.number(2, 60);
  if (!second) return std::nullopt;
  auto nanos = s.fraction();
  if (!nanos || !s.at_end()) return std::nullopt;

  Timestamp t{*date, static_cast<std::uint8_t>(*hour), static_cast<std::uint8_t>(*minute),
              static_cast<std::uint8_t>(*second), *nanos};
  if (t.second == 60) {
    // A leap second becomes the first second of the next minute.
    std::int64_t seconds = seconds_since_epoch(Timestamp{t.date, t.hour, t.minute, 59, 0}) + 1;
    std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    std::int64_t in_day = seconds - days * 86400;
    Date next = date_from_days(days);
    if (next.year > max_year) return std::nullopt;
    t = Timestamp{next, static_cast<std::uint8_t>(in_day / 3600), static_cast<std::uint8_t>(in_day / 60 % 60),
                  static_cast<std::uint8_t>(in_day % 60), t.nanosecond};
  }
  return t;
}

std::optional<Date> parse_date(std::string_view text) {
  Scanner s(text);
  auto date = scan_date(s);
  if (!date || !s.at_end()) return std::nullopt;
  return date;
}

}  // namespace tvk
