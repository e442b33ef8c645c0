#pragma once
// Character classes of LAS text: Unicode white space over UTF-8 bytes, trimming, and the
// byte-level helpers the reader and the writer share. Nothing here decodes more than it needs.

#include <cstddef>
#include <string_view>

namespace tvk::las {

// Length in bytes of the Unicode White_Space character that starts at `pos`, 0 when there is none.
std::size_t whitespace_at(std::string_view text, std::size_t pos) noexcept;
// Length in bytes of the Unicode White_Space character that ends right before `end`, 0 when none.
std::size_t whitespace_before(std::string_view text, std::size_t end) noexcept;

// Position of the first byte at or after `pos` that does not start a white-space character.
std::size_t skip_whitespace(std::string_view text, std::size_t pos) noexcept;

// `text` without Unicode white space at either end; a view into `text`.
std::string_view trim(std::string_view text) noexcept;

// Blank: a space or a TAB.
constexpr bool is_blank(char c) noexcept { return c == ' ' || c == '\t'; }
constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
constexpr char ascii_upper(char c) noexcept { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// Equality after folding ASCII letters of `text` to upper case; `upper` is already upper case.
bool equals_folded(std::string_view text, std::string_view upper) noexcept;

// Number of Unicode scalar values of UTF-8 text (bytes that are not continuation bytes).
std::size_t count_chars(std::string_view text) noexcept;

// The smallest position >= `pos` that starts a character (or the end of the text).
std::size_t char_boundary_at_or_after(std::string_view text, std::size_t pos) noexcept;

}  // namespace tvk::las
