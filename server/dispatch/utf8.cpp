/*
 * Walks the text once from front to back, skipping eight ASCII bytes at a time and otherwise
 * checking one sequence by its lead byte, and stops at the first bad one; empty text is valid.
 */
#include "server/dispatch/utf8.h"

#include <cstdint>
#include <cstring>

namespace tvk::dispatch {

bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    // ASCII runs, eight bytes at a time.
    while (end - p >= 8) {
      std::uint64_t chunk;
      std::memcpy(&chunk, p, 8);
      if (chunk & 0x8080808080808080ull) break;
      p += 8;
    }
    if (p == end) break;
    std::uint8_t b = *p;
    if (b < 0x80) {
      ++p;
      continue;
    }
    // The length test comes first, so a sequence cut off by the end of the text fails without a
    // read past it.
    auto cont = [&](std::ptrdiff_t i, std::uint8_t lo = 0x80, std::uint8_t hi = 0xbf) {
      return end - p > i && p[i] >= lo && p[i] <= hi;
    };
    if (b >= 0xc2 && b <= 0xdf) {
      if (!cont(1)) return false;
      p += 2;
    } else if (b >= 0xe0 && b <= 0xef) {
      // A second byte below 0xa0 after 0xe0 would be overlong (e0 80 80 for U+0000); one above
      // 0x9f after 0xed would be a surrogate (ed a0 80 is U+D800).
      std::uint8_t lo = b == 0xe0 ? 0xa0 : 0x80;
      std::uint8_t hi = b == 0xed ? 0x9f : 0xbf;
      if (!cont(1, lo, hi) || !cont(2)) return false;
      p += 3;
    } else if (b >= 0xf0 && b <= 0xf4) {
      std::uint8_t lo = b == 0xf0 ? 0x90 : 0x80;
      std::uint8_t hi = b == 0xf4 ? 0x8f : 0xbf;
      if (!cont(1, lo, hi) || !cont(2) || !cont(3)) return false;
      p += 4;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace tvk::dispatch
