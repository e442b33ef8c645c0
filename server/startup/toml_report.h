#pragma once
// The layout of a TOML error report: position line, gutter, source line, carets, message.

#include <string>
#include <string_view>

namespace tvk::startup {

struct TextPlace {
  std::size_t line;    // from 1
  std::size_t column;  // from 1, in characters
  std::size_t width;   // characters to mark on that line (at least one caret is drawn)
};

std::string toml_report(std::string_view source, TextPlace place, std::string_view message);

}  // namespace tvk::startup
