#pragma once
// The total order of 64-bit floats: negative values below positive ones, -0.0 below +0.0,
// a (positive) NaN above every number. Sorting by it never meets an inconsistent comparison.

#include <bit>
#include <cstdint>

namespace tvk::datastore {

// A key whose signed integer order is the total order of the float.
constexpr std::int64_t total_order_key(double v) noexcept {
  auto bits = std::bit_cast<std::int64_t>(v);
  // Negative floats: flip every bit but the sign, so that more negative means smaller.
  bits ^= static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
  return bits;
}

constexpr bool total_order_less(double a, double b) noexcept { return total_order_key(a) < total_order_key(b); }

}  // namespace tvk::datastore
