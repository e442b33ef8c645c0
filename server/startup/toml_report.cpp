/*
 * Lays out a TOML error report by cutting the line out of the source and drawing carets under the
 * marked place. Widths are counted in characters, so text before the mark that takes several bytes
 * per character does not shift the carets.
 */
#include "server/startup/toml_report.h"

#include <algorithm>

namespace tvk::startup {
namespace {

// Gives an empty view when the source has fewer lines than asked for.
std::string_view line_of(std::string_view source, std::size_t line) {
  for (std::size_t i = 1; i < line; ++i) {
    auto nl = source.find('\n');
    if (nl == std::string_view::npos) return {};
    source.remove_prefix(nl + 1);
  }
  auto text = source.substr(0, source.find('\n'));
  if (text.ends_with('\r')) text.remove_suffix(1);
  return text;
}

// Skips UTF-8 continuation bytes (10xxxxxx).
std::size_t characters(std::string_view s) {
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xc0) != 0x80; }));
}

}  // namespace

std::string toml_report(std::string_view source, TextPlace place, std::string_view message) {
  const auto content = line_of(source, place.line);
  const std::string number = std::to_string(place.line);
  const std::string gutter(number.size() + 1, ' ');
  // The marks end with the line.
  const std::size_t line_chars = characters(content);
  // With 10 characters, column 8 and width 5, rest is 3 and three carets are drawn; at column 11
  // rest is 0 and one caret remains.
  const std::size_t rest = line_chars >= place.column ? line_chars - place.column + 1 : 0;
  const std::size_t carets = std::max<std::size_t>(1, std::min(place.width, rest));

  std::string out = "TOML parse error at line " + number + ", column " + std::to_string(place.column) + "\n";
  out += gutter + "|\n";
  out += number + " | " + std::string(content) + "\n";
  out += gutter + "|" + std::string(place.column, ' ') + std::string(carets, '^') + "\n";
  out += message;
  out += "\n";
  return out;
}

}  // namespace tvk::startup
