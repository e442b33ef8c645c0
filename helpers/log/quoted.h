#pragma once
// The quoted form in which debug texts and log fields show a text: double quotes, backslash
// escapes for quotes, backslashes and control characters.

#include <string>
#include <string_view>

namespace tvk {

void append_quoted(std::string& out, std::string_view text);

inline std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_quoted(out, text);
  return out;
}

}  // namespace tvk
