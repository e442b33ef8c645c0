#include "las_writer/number_format.h"

#include <charconv>
#include <cmath>

namespace tvk::las {

namespace {
// The longest fixed-notation text of a double: sign, 309 integer digits of DBL_MAX, or "0." and
// the 324 decimals of the smallest subnormal; the point and the requested decimals come on top.
constexpr std::size_t kMaxFixed = 330;
}  // namespace

void append_las_number(std::string& out, double value, std::optional<std::uint16_t> precision) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  if (!precision) {
    char buf[kMaxFixed];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    out.append(buf, r.ptr);
    return;
  }
  const std::size_t old = out.size();
  out.resize(old + kMaxFixed + *precision);
  const auto r = std::to_chars(out.data() + old, out.data() + out.size(), value, std::chars_format::fixed, *precision);
  out.resize(static_cast<std::size_t>(r.ptr - out.data()));
}

std::string format_las_number(double value, std::optional<std::uint16_t> precision) {
  std::string out;
  append_las_number(out, value, precision);
  return out;
}

}  // namespace tvk::las
