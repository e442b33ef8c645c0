/*
 * Appends a text in double quotes, escaping quotes, backslashes and control characters.
 */
#include "helpers/log/quoted.h"

#include <cstdio>

namespace tvk {

void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  // Unsigned, so that bytes from 0x80 up do not count as below 0x20.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

}  // namespace tvk
