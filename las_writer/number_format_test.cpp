/*
 * Checks the number formatter in three ways: tables of exact texts for the shortest form and for
 * fixed decimals, length checks at the extremes, and a seeded random comparison with
 * `std::to_chars`. The random test matters most when the short-decimal path is changed, because
 * that path has to yield the same text as the general one. Its generator mixes values that the
 * fast path takes with values that it hands on.
 */
#include "las_writer/number_format.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace tvk::las {
namespace {

TEST(FormatLasNumber, ShortestPositionalForm) {
  struct Case {
    double value;
    std::string_view text;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {1, "1"},
      {100000, "100000"},
      {0.5, "0.5"},
      {-0.0, "-0"},
      {0, "0"},
      {-999.25, "-999.25"},
      {1e-7, "0.0000001"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e21, "1000000000000000000000"},
      {123456789012345.6, "123456789012345.6"},
      {1e15, "1000000000000000"},
      {-1234.5678, "-1234.5678"},
      {std::nan(""), "NaN"},
      {-std::nan(""), "NaN"},
      {inf, "inf"},
      {-inf, "-inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_las_number(c.value, std::nullopt), c.text) << c.text;
  // The smallest subnormal has its only digit at the 324th decimal, so the text is 326 characters
  // long and still fits the formatter's fixed buffer.
  const std::string tiny = format_las_number(5e-324, std::nullopt);
  EXPECT_EQ(tiny, "0." + std::string(323, '0') + "5");
}

TEST(FormatLasNumber, FixedPrecisionRoundsTiesToEven) {
  struct Case {
    double value;
    std::uint16_t precision;
    std::string_view text;
  };
  // 0.125 and 0.375 are exact in binary and so real ties: they go to the even digits 0.12 and
  // 0.38. 0.1 is not exact, which 20 decimals make visible.
  const Case cases[] = {
      {0.125, 2, "0.12"},
      {0.375, 2, "0.38"},
      {2.5, 0, "2"},
      {3.5, 0, "4"},
      {0, 2, "0.00"},
      {10.5, 2, "10.50"},
      {0.5, 2, "0.50"},
      {-0.001, 2, "-0.00"},
      {-0.0, 1, "-0.0"},
      {1.0 / 3, 5, "0.33333"},
      {0.1, 20, "0.10000000000000000555"},
      {std::nan(""), 3, "NaN"},
      {-std::numeric_limits<double>::infinity(), 3, "-inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_las_number(c.value, c.precision), c.text) << c.text;
  // 1e300 has 301 integer digits; the point and two decimals add three.
  EXPECT_EQ(format_las_number(1e300, 2).size(), 301u + 3u);
  // The largest precision the type can hold: "1." and 65535 decimals.
  EXPECT_EQ(format_las_number(1, 65535).size(), 2u + 65535u);
}

// The fast path for short decimals must give exactly the digits of the general algorithm.
TEST(FormatLasNumber, AgreesWithTheGeneralShortestForm) {
  std::mt19937_64 rng(7);
  auto reference = [](double v) {
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
  };
  // The five kinds take turns, so each gets 50000 values.
  for (int i = 0; i < 250000; ++i) {
    double v;
    switch (i % 5) {
      case 0:
        v = static_cast<double>(static_cast<std::int64_t>(rng() % 2'000'000'000'000'000ull) - 1'000'000'000'000'000) /
            std::pow(10.0, static_cast<double>(rng() % 18));
        break;
      // A 53-bit integer scaled by 2^-100 to 2^19; such values often need more than 15 digits and
      // then leave the fast path.
      case 1: v = std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 120) - 100); break;
      // 1000.00 to 1999.99, like depths with two decimals, which are settled while few decimals
      // are tried one by one.
      case 2: v = static_cast<double>(rng() % 100000) / 100.0 + 1000.0; break;
      // Up to 15 digits at any scale down to 1e-21: short decimals near both ends of the fast path.
      case 3:
        v = static_cast<double>(rng() % static_cast<std::uint64_t>(std::pow(10.0, 1 + rng() % 15))) /
            std::pow(10.0, static_cast<double>(rng() % 22));
        break;
      default: {
        std::uint64_t bits = rng();
        std::memcpy(&v, &bits, sizeof v);
        // NaN has to go, as `to_chars` spells it differently from the formatter.
        if (!std::isfinite(v)) v = 1.5;
      }
    }
    ASSERT_EQ(format_las_number(v, std::nullopt), reference(v)) << v;
  }
}

}  // namespace
}  // namespace tvk::las
