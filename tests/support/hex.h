/*
 * Converts between raw bytes and hexadecimal text, so that wire data can be written and shown
 * readably; to_hex puts one space between bytes, and hex_bytes skips white space.
 */
#pragma once
// Bytes written as hexadecimal pairs ("12 03 0a 01 ff"), for tests of wire formats.

#include <cctype>
#include <string>
#include <string_view>

namespace tvk::testing {

inline std::string hex_bytes(std::string_view hex) {
  std::string out;
  int high = -1;
  for (char c : hex) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    int v =
        std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    // The first digit of a pair waits in high: "1", "2" gives 1 * 16 + 2 = 18.
    if (high < 0) {
      high = v;
    } else {
      out += static_cast<char>(high * 16 + v);
      high = -1;
    }
  }
  return out;
}

inline std::string to_hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

}  // namespace tvk::testing
