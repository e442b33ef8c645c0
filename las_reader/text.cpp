/*
 * Finds Unicode white space directly in UTF-8 bytes, forwards from a position or backwards from an
 * end, with the same two byte-pattern tests behind both directions. trim skips forward first, then
 * steps back one white-space character at a time, and returns a view without copying. The other
 * helpers compare, count or align by looking at single bytes.
 */
#include "las_reader/text.h"

namespace tvk::las {

namespace {

constexpr unsigned char byte(std::string_view t, std::size_t i) { return static_cast<unsigned char>(t[i]); }

// Multi-byte White_Space characters: U+0085 and U+00A0 (C2 xx), U+1680 (E1 9A 80),
// U+2000..U+200A, U+2028, U+2029, U+202F (E2 80 xx), U+205F (E2 81 9F), U+3000 (E3 80 80).
bool is_ws2(unsigned char b0, unsigned char b1) { return b0 == 0xC2 && (b1 == 0x85 || b1 == 0xA0); }
bool is_ws3(unsigned char b0, unsigned char b1, unsigned char b2) {
  switch (b0) {
    case 0xE1: return b1 == 0x9A && b2 == 0x80;
    case 0xE2:
      if (b1 == 0x80) return b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF;
      return b1 == 0x81 && b2 == 0x9F;
    case 0xE3: return b1 == 0x80 && b2 == 0x80;
    default: return false;
  }
}

}  // namespace

std::size_t whitespace_at(std::string_view t, std::size_t pos) noexcept {
  if (pos >= t.size()) return 0;
  const unsigned char b0 = byte(t, pos);
  if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
  // 0xC2 is the lowest lead byte among the multi-byte white-space characters, so other ASCII and
  // stray continuation bytes leave here.
  if (b0 < 0xC2) return 0;
  // The remaining length is checked before each longer pattern, so a character cut off at the end
  // of the text is not read past it.
  const std::size_t left = t.size() - pos;
  if (left >= 2 && is_ws2(b0, byte(t, pos + 1))) return 2;
  if (left >= 3 && is_ws3(b0, byte(t, pos + 1), byte(t, pos + 2))) return 3;
  return 0;
}

std::size_t whitespace_before(std::string_view t, std::size_t end) noexcept {
  if (end == 0) return 0;
  const unsigned char last = byte(t, end - 1);
  if (last == ' ' || (last >= 0x09 && last <= 0x0D)) return 1;
  // The multi-byte patterns all end in a continuation byte, which is 0x80 or above.
  if (last < 0x80) return 0;
  if (end >= 2 && is_ws2(byte(t, end - 2), last)) return 2;
  if (end >= 3 && is_ws3(byte(t, end - 3), byte(t, end - 2), last)) return 3;
  return 0;
}

std::size_t skip_whitespace(std::string_view t, std::size_t pos) noexcept {
  while (pos < t.size()) {
    const std::size_t n = whitespace_at(t, pos);
    if (n == 0) break;
    pos += n;
  }
  return pos;
}

std::string_view trim(std::string_view t) noexcept {
  const std::size_t begin = skip_whitespace(t, 0);
  std::size_t end = t.size();
  while (end > begin) {
    const std::size_t n = whitespace_before(t, end);
    // Keeps end from dropping below begin, where the unsigned length passed to substr would wrap
    // around.
    if (n == 0 || end - n < begin) break;
    end -= n;
  }
  return t.substr(begin, end - begin);
}

bool equals_folded(std::string_view text, std::string_view upper) noexcept {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only text is folded, so a lower-case letter in upper can never match.
    if (ascii_upper(text[i]) != upper[i]) return false;
  }
  return true;
}

std::size_t count_chars(std::string_view text) noexcept {
  std::size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::size_t char_boundary_at_or_after(std::string_view text, std::size_t pos) noexcept {
  while (pos < text.size() && (byte(text, pos) & 0xC0) == 0x80) ++pos;
  // A pos beyond the end is pulled back to the size.
  return pos < text.size() ? pos : text.size();
}

}  // namespace tvk::las
