#include "helpers/gdal/srs_file_names.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace tvk::gdal {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// A ".." step at `at`: a whole path element of the name.
bool step_at(std::string_view name, std::size_t at) {
  return name.substr(at, 2) == ".." && (at == 0 || is_separator(name[at - 1])) &&
         (at + 2 == name.size() || is_separator(name[at + 2]));
}

// An absolute, home or drive path, or one relative to the working directory.
bool outside_start(std::string_view name) {
  if (is_separator(name.front()) || name.front() == '~' || name.starts_with("./") || name.starts_with(".\\"))
    return true;
  return name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':' &&
         (name.size() == 2 || is_separator(name[2]));
}

// A file name as PROJ takes it, the optional marker '@' removed.
bool outside_path(std::string_view name) {
  if (!name.empty() && name.front() == '@') name.remove_prefix(1);
  if (name.empty()) return false;
  if (outside_start(name)) return true;
  for (std::size_t at = name.find(".."); at != std::string_view::npos; at = name.find("..", at + 1)) {
    if (step_at(name, at)) return true;
  }
  return false;
}

// One name of a parameter's list, judged with what the caller's scan found in it: a ".." step
// between two separators past its first character, and a URL.
bool piece_outside(std::string_view piece, bool inner_step, bool url) {
  if (url) return true;
  if (!piece.empty() && piece.front() == '@') piece.remove_prefix(1);
  if (piece.empty()) return false;
  return inner_step || outside_start(piece) || step_at(piece, 0) ||
         (piece.size() >= 2 && step_at(piece, piece.size() - 2));
}

// A parameter's value ends at white space, a quote or a closing bracket.
bool ends_value(char c) { return std::isspace(static_cast<unsigned char>(c)) || c == '"' || c == ']' || c == '\''; }

// The values that start at `starts` (ascending) and all run to the end of `text`, each a list
// of names split at commas. A later value is the tail of an earlier one, so one pass from the
// end judges them all: it carries what lies behind the position in the current name (a ".."
// step between separators, a URL) and whether a whole name after it names a file.
bool any_value_outside(std::string_view text, const std::vector<std::size_t>& starts) {
  bool later_name = false;
  bool inner_step = false;
  bool url = false;
  std::size_t name_end = text.size();
  auto value = std::find_if(starts.rbegin(), starts.rend(), [&](std::size_t s) { return s < text.size(); });
  for (std::size_t at = text.size(); at-- > 0 && value != starts.rend();) {
    if (text[at] == ',') {
      later_name = later_name || piece_outside(text.substr(at + 1, name_end - at - 1), inner_step, url);
      name_end = at;
      inner_step = url = false;
    } else {
      url = url || text.substr(at, 3) == "://";
    }
    for (; value != starts.rend() && *value == at; ++value) {
      const bool first_name = text[at] != ',' && piece_outside(text.substr(at, name_end - at), inner_step, url);
      if (first_name || later_name) return true;
    }
    if (at > 0 && is_separator(text[at - 1]) && at + 2 < name_end && text.substr(at, 2) == ".." &&
        is_separator(text[at + 2]))
      inner_step = true;
  }
  return false;
}

// `+init=`, `+nadgrids=`, ... wherever they stand (also inside a WKT EXTENSION). Each value runs
// to the next end of a value, an `init=` value to its last ':' ("file:name").
bool proj_parameter_outside(std::string_view text) {
  static constexpr std::string_view keys[] = {"init=", "nadgrids=", "geoidgrids=", "grids=", "file="};
  struct Start {
    std::size_t at;
    bool init;
  };
  std::vector<Start> starts;
  for (std::size_t eq = text.find('='); eq != std::string_view::npos; eq = text.find('=', eq + 1)) {
    const std::string_view before = text.substr(0, eq + 1);
    for (std::string_view key : keys) {
      if (!before.ends_with(key)) continue;
      // Only a whole parameter name counts ("+grids=", not the end of "+nadgrids=").
      const std::size_t at = before.size() - key.size();
      if (at > 0 && (std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_')) continue;
      starts.push_back(Start{eq + 1, key == "init="});
    }
  }
  // The values of one stretch without an end of a value, judged together: the whole stretch, and
  // the stretch up to its last ':' for the `init=` values before that ':'.
  std::vector<std::size_t> whole, before_colon;
  for (std::size_t i = 0; i < starts.size();) {
    const std::size_t begin = starts[i].at;
    std::size_t end = begin;
    while (end < text.size() && !ends_value(text[end])) ++end;
    const std::string_view stretch = text.substr(begin, end - begin);
    const std::size_t colon = stretch.rfind(':');
    whole.clear();
    before_colon.clear();
    for (; i < starts.size() && starts[i].at <= end; ++i) {
      const std::size_t at = starts[i].at - begin;
      (starts[i].init && colon != std::string_view::npos && at <= colon ? before_colon : whole).push_back(at);
    }
    if (any_value_outside(stretch, whole)) return true;
    if (!before_colon.empty() && any_value_outside(stretch.substr(0, colon), before_colon)) return true;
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
