/*
 * Walks a text one UTF-8 sequence at a time, either to find the first invalid byte position or to
 * copy the text with replacements.
 */
#include "database/utf8.h"

#include <cstdint>

namespace tvk::db {
namespace {

// The length of the valid sequence at `i`, or 0.
size_t sequence_length(std::string_view in, size_t i) {
  const unsigned char c = static_cast<unsigned char>(in[i]);
  // The lead byte's top bits give the length: 0xC3 >> 5 is 6, so 2. A stray continuation byte such
  // as 0x80 matches nothing and gives 0.
  const size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (len <= 1) return len;
  if (i + len > in.size()) return 0;
  // Keeps the payload bits of the lead byte: for 0xC3 0xA4 the mask is 0x1f, leaving 3, and (3 <<
  // 6) | 0x24 gives U+00E4.
  std::uint32_t cp = c & (0x7fu >> len);
  for (size_t k = 1; k < len; ++k) {
    const unsigned char cont = static_cast<unsigned char>(in[i + k]);
    if ((cont >> 6) != 2) return 0;
    cp = (cp << 6) | (cont & 0x3fu);
  }
  // Overlong forms, surrogates and values beyond U+10FFFF are invalid.
  constexpr std::uint32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < min[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return len;
}

}  // namespace

std::optional<size_t> first_invalid_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t len = sequence_length(text, i);
    if (len == 0) return i;
    i += len;
  }
  return std::nullopt;
}

std::string replace_invalid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t len = sequence_length(text, i);
    if (len == 0) {
      out += "\xef\xbf\xbd";
      // Moves on by one byte only, so a truncated E2 82 at the end becomes two U+FFFD.
      ++i;
    } else {
      out.append(text, i, len);
      i += len;
    }
  }
  return out;
}

}  // namespace tvk::db
