/*
 * Turns the text of a number into a double in two stages: parse_header_number settles the sign,
 * the infinity and nan words and the shape of the literal, then convert_checked_decimal leaves the
 * value to fast_float.
 */
#include "las_reader/number.h"

#include <fast_float/fast_float.h>

#include <limits>

#include "las_reader/text.h"

namespace tvk::las {

std::optional<double> convert_checked_decimal(std::string_view literal) noexcept {
  const char* first = literal.data();
  const char* last = first + literal.size();
  // The converter refuses a leading '+'; the value is the same without it.
  if (first != last && *first == '+') ++first;
  double value = 0;
  const auto r = fast_float::from_chars(first, last, value);
  // The converter stops at the first character it cannot use, so a literal counts only when it was
  // consumed to its end.
  if (r.ec != std::errc() || r.ptr != last) return std::nullopt;
  return value;
}

std::optional<double> parse_header_number(std::string_view text) noexcept {
  std::size_t p = 0;
  const std::size_t n = text.size();
  bool negative = false;
  if (p < n && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';

  const std::string_view word = text.substr(p);
  if (equals_folded(word, "INF") || equals_folded(word, "INFINITY")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (equals_folded(word, "NAN")) {
    return negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
  }

  std::size_t digits = 0;
  while (p < n && is_digit(text[p])) ++p, ++digits;
  if (p < n && text[p] == '.') {
    ++p;
    while (p < n && is_digit(text[p])) ++p, ++digits;
  }
  // Digits are counted on both sides of the point, so "5." and ".5" pass while "." and "+" do not.
  if (digits == 0) return std::nullopt;
  if (p < n && (text[p] == 'e' || text[p] == 'E')) {
    ++p;
    if (p < n && (text[p] == '+' || text[p] == '-')) ++p;
    std::size_t exponent_digits = 0;
    while (p < n && is_digit(text[p])) ++p, ++exponent_digits;
    if (exponent_digits == 0) return std::nullopt;
  }
  if (p != n) return std::nullopt;
  // The sign was only stepped over, so the whole text goes on and "-2.5" keeps its minus.
  return convert_checked_decimal(text);
}

}  // namespace tvk::las
