#include "las_writer/number_format.h"

#include <charconv>
#include <cmath>

namespace tvk::las {

namespace {

// The longest fixed-notation text of a double: sign, 309 integer digits of DBL_MAX, or "0." and
// the 324 decimals of the smallest subnormal; the point and the requested decimals come on top.
constexpr std::size_t kMaxFixed = 330;

constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// The digits of m with k of them after the point.
void append_decimal(std::string& out, std::uint64_t digits, int k, bool negative) {
  char buf[40];
  char* end = buf + sizeof buf;
  char* p = end;
  for (int i = 0; i < k; ++i) *--p = static_cast<char>('0' + digits % 10), digits /= 10;
  if (k > 0) *--p = '.';
  do *--p = static_cast<char>('0' + digits % 10), digits /= 10;
  while (digits != 0);
  if (negative) *--p = '-';
  out.append(p, end);
}

// Shortest form of values below 1e15 with at most 15 significant digits, which is what logs
// hold. The nearest k-decimal m / 10^k is the only one that can read back as the value (its
// rounding interval is narrower than 10^-k), and m / 10^k in doubles is the correctly rounded
// reading of that decimal (m and 10^k are exact), so the first k that reads back gives the same
// digits as the general algorithm. Returns false for values it does not cover.
bool append_short_decimal(std::string& out, double value) {
  const double a = std::fabs(value);
  const bool negative = std::signbit(value);
  // Depths mostly have few decimals: those k are tried one by one.
  constexpr int kTriedAlone = 4;
  for (int k = 0; k < kTriedAlone; ++k) {
    const double scaled = a * kPow10[k];
    if (!(scaled < 1e15)) return false;
    const double m = std::nearbyint(scaled);
    if (m / kPow10[k] == a) {
      append_decimal(out, static_cast<std::uint64_t>(m), k, negative);
      return true;
    }
  }
  // For the other k one test at the largest decides: a value that reads back at some k lies
  // within 2^-53 of its decimal, so scaled to the largest k (below 1e15) it is within 0.2 of the
  // integer m * 10^(largest - k), which then reads back too; its trailing zeros give the first k.
  int k = kTriedAlone;
  if (!(a * kPow10[k] < 1e15)) return false;
  while (k < 15 && a * kPow10[k + 1] < 1e15) ++k;
  const double m = std::nearbyint(a * kPow10[k]);
  if (m / kPow10[k] != a) return false;
  auto digits = static_cast<std::uint64_t>(m);
  while (k > 0 && digits % 10 == 0) digits /= 10, --k;
  append_decimal(out, digits, k, negative);
  return true;
}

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
    if (append_short_decimal(out, value)) return;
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
