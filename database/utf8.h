#pragma once
// UTF-8 checks for texts that arrive from the database or from libpq.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tvk::db {

// The byte position of the first invalid sequence, or nullopt when all of `text` is valid.
std::optional<size_t> first_invalid_utf8(std::string_view text);
// `text` with every invalid sequence replaced by U+FFFD.
std::string replace_invalid_utf8(std::string_view text);

}  // namespace tvk::db
