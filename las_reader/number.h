#pragma once
// Number syntaxes of LAS text. Data values have a narrow syntax of their own (read by the grammar);
// header values (well lines, writer entries) use the wider one here: an optional sign and either
// inf / infinity / nan in any letter case, or a decimal literal with an optional exponent.

#include <optional>
#include <string_view>

namespace tvk::las {

// Why a recognised number could not be converted.
enum class FloatErrorReason { Empty, Invalid };

// The value of `text` when the whole text is a header number, correctly rounded to the nearest
// double (out-of-range exponents give an infinity or zero); nothing otherwise. No surrounding white
// space is allowed.
std::optional<double> parse_header_number(std::string_view text) noexcept;

// Correctly rounded value of a decimal literal that has already passed one of our syntax checks;
// a leading '+' is allowed. Nothing when the converter refuses it.
std::optional<double> convert_checked_decimal(std::string_view literal) noexcept;

}  // namespace tvk::las
