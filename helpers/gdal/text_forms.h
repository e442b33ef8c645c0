#pragma once
// Text forms shared by the PROJ data directory and the GDAL bridge: quoted paths and messages,
// lossy UTF-8 decoding of GDAL's texts, and the checks made before a text is handed to GDAL.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "helpers/log/utf8.h"  // is_valid_utf8, for the checks before a text goes to GDAL

namespace tvk::gdal {

// The text between double quotes, with backslashes, double quotes and control characters
// escaped by a backslash (\n, \t, \r, \0, \u{1b}); bytes that are not UTF-8 become \xNN.
std::string quoted_form(std::string_view text);

// The text with each invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

// True when the (UTF-8) text is empty or holds only Unicode White_Space characters.
bool is_blank(std::string_view text);

// The position of the first NUL byte, if any.
std::optional<std::size_t> nul_position(std::string_view text);

// The error text for a NUL byte in a text handed to GDAL.
std::string nul_byte_message(std::size_t position);

}  // namespace tvk::gdal
