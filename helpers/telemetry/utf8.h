#pragma once
// Exported texts must be valid UTF-8 (protobuf string fields, JSON): log fields may carry any
// bytes, such as a line of a broken file.

#include <string>
#include <string_view>

namespace tvk::telemetry {

bool is_valid_utf8(std::string_view text);
// The text with each byte that does not belong to a valid UTF-8 sequence replaced by U+FFFD.
std::string replace_invalid_utf8(std::string_view text);

}  // namespace tvk::telemetry
