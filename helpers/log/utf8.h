#pragma once
// UTF-8 checks for texts that must be valid UTF-8 (protobuf string fields, JSON, file contents,
// environment values) while their bytes may come from anywhere.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tvk {

// Well-formed UTF-8: no overlong forms, surrogates or values beyond U+10FFFF.
bool is_valid_utf8(std::string_view text);
// The offset of the first byte that does not start a valid sequence, if any.
std::optional<std::size_t> first_invalid_utf8(std::string_view text);
// The text with each byte that does not belong to a valid UTF-8 sequence replaced by U+FFFD.
std::string replace_invalid_utf8(std::string_view text);

}  // namespace tvk
