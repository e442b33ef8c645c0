#pragma once
// Printing of LAS numbers: positional notation, never an exponent.

#include <cstdint>
#include <optional>
#include <string>

namespace tvk::las {

// Without precision the shortest text that reads back as the same double ("1", "0.5", "-0",
// 1e21 as 22 digits); with precision p exactly p decimals, rounded from the exact binary value,
// ties to even. NaN prints as "NaN", the infinities as "inf" and "-inf".
std::string format_las_number(double value, std::optional<std::uint16_t> precision);

// The same text appended to `out` (for writers that print many numbers into one buffer).
void append_las_number(std::string& out, double value, std::optional<std::uint16_t> precision);

}  // namespace tvk::las
