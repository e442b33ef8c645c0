#include "helpers/gdal/srs_file_names.h"

#include <algorithm>
#include <cctype>

namespace tvk::gdal {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// A file name as PROJ takes it, the optional marker '@' removed.
bool outside_path(std::string_view name) {
  if (!name.empty() && name.front() == '@') name.remove_prefix(1);
  if (name.empty()) return false;
  if (is_separator(name.front()) || name.front() == '~' || name.starts_with("./") || name.starts_with(".\\"))
    return true;
  if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':' &&
      (name.size() == 2 || is_separator(name[2])))
    return true;
  // A ".." step anywhere.
  for (std::size_t at = name.find(".."); at != std::string_view::npos; at = name.find("..", at + 1)) {
    const bool starts = at == 0 || is_separator(name[at - 1]);
    const bool ends = at + 2 == name.size() || is_separator(name[at + 2]);
    if (starts && ends) return true;
  }
  return false;
}

bool outside_name_or_url(std::string_view name) {
  return outside_path(name) || name.find("://") != std::string_view::npos;
}

// `+init=`, `+nadgrids=`, ... wherever they stand (also inside a WKT EXTENSION).
bool proj_parameter_outside(std::string_view text) {
  static constexpr std::string_view keys[] = {"init=", "nadgrids=", "geoidgrids=", "grids=", "file="};
  for (std::string_view key : keys) {
    for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
      // Only a whole parameter name counts ("+grids=", not the end of "+nadgrids=").
      if (at > 0 && (std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_')) continue;
      const std::size_t begin = at + key.size();
      std::size_t end = begin;
      while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) && text[end] != '"' &&
             text[end] != ']' && text[end] != '\'')
        ++end;
      std::string_view value = text.substr(begin, end - begin);
      if (key == "init=") value = value.substr(0, value.rfind(':'));  // "file:name"
      // Grids come as a list.
      for (std::size_t from = 0; from <= value.size();) {
        const std::size_t comma = std::min(value.find(',', from), value.size());
        if (outside_name_or_url(value.substr(from, comma - from))) return true;
        from = comma + 1;
      }
    }
  }
  return false;
}

// Quoted texts of WKT and PROJJSON: names, identifiers and parameter files. URLs are left alone
// (PROJJSON names its schema by one; PROJ never uses the network).
bool quoted_path_outside(std::string_view text) {
  for (std::size_t open = text.find('"'); open != std::string_view::npos;) {
    const std::size_t close = text.find('"', open + 1);
    if (close == std::string_view::npos) return false;
    if (outside_path(text.substr(open + 1, close - open - 1))) return true;
    open = text.find('"', close + 1);
  }
  return false;
}

// GDAL reads what follows "ESRI::" as a whole text, a path included.
std::string_view without_esri_prefix(std::string_view text) {
  constexpr std::string_view prefix = "ESRI::";
  if (text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char p, char c) {
        return p == std::toupper(static_cast<unsigned char>(c));
      }))
    text.remove_prefix(prefix.size());
  return text;
}

}  // namespace

bool names_outside_file(std::string_view text) {
  return outside_path(without_esri_prefix(text)) || proj_parameter_outside(text) || quoted_path_outside(text);
}

}  // namespace tvk::gdal
