/*
 * Decides by level and target whether an event is let through. parse() reads a text such as
 * "info,a::b=debug" into a default level and a list of directives with the most specific first;
 * enabled() then lets the first matching directive decide, or the default when none matches. An
 * absent level means that nothing passes. The comparisons need Level to be ordered from Trace up
 * to Error.
 */
#include "helpers/log/filter.h"

#include <algorithm>
#include <cctype>

namespace tvk::log {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Only the first text is lowered, so `b` must already be in lower case.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == y;
         });
}

// False when the text names no level; `out` stays empty for "off".
bool parse_level(std::string_view text, std::optional<Level>& out) {
  static constexpr std::pair<std::string_view, Level> names[] = {{"trace", Level::Trace},
                                                                 {"debug", Level::Debug},
                                                                 {"info", Level::Info},
                                                                 {"warn", Level::Warn},
                                                                 {"error", Level::Error}};
  out.reset();
  for (auto [name, level] : names) {
    if (iequals(text, name)) {
      out = level;
      return true;
    }
  }
  return iequals(text, "off");
}

// Segments of letters, digits, '_' and '-', joined by "::". Returns the segment count or 0.
std::size_t target_segments(std::string_view target) {
  std::size_t count = 0;
  while (true) {
    auto end = target.find("::");
    auto segment = target.substr(0, end);
    // Also refuses "::" at the start or end: "a::" leaves an empty segment.
    if (segment.empty()) return 0;
    for (char c : segment)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return 0;
    ++count;
    if (end == std::string_view::npos) return count;
    target.remove_prefix(end + 2);
  }
}

// The match must end at a segment boundary: "a::b" covers "a::b" and "a::b::c" but not "a::bc".
bool target_matches(std::string_view directive, std::string_view target) {
  if (!target.starts_with(directive)) return false;
  return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

bool level_passes(std::optional<Level> threshold, Level level) { return threshold && level >= *threshold; }

}  // namespace

Filter Filter::at_least(Level level) {
  Filter f;
  // Both fields are needed, since enabled() refuses everything while most_verbose_ is empty.
  f.default_level_ = level;
  f.most_verbose_ = level;
  return f;
}

std::optional<Filter> Filter::parse(std::string_view text) {
  Filter f;
  bool any = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto comma = text.find(',', start);
    auto part = trim(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    start = comma == std::string_view::npos ? text.size() + 1 : comma + 1;
    if (part.empty()) continue;
    any = true;
    auto eq = part.find('=');
    if (eq == std::string_view::npos) {
      // A level name is never taken as a target. The last one given wins, and "off" clears the
      // default.
      if (std::optional<Level> level; parse_level(part, level)) {
        f.default_level_ = level;
        continue;
      }
      // A bare target enables everything of it.
      auto segments = target_segments(part);
      if (segments == 0) return std::nullopt;
      f.directives_.push_back({std::string(part), segments, Level::Trace});
      continue;
    }
    auto target = trim(part.substr(0, eq));
    std::optional<Level> level;
    const bool known = parse_level(trim(part.substr(eq + 1)), level);
    auto segments = target_segments(target);
    // One bad part rejects the whole text, not just itself.
    if (!known || segments == 0) return std::nullopt;
    f.directives_.push_back({std::string(target), segments, level});
  }
  // Applies to text with nothing but blanks and commas. With directives alone the default stays
  // empty, so other targets are silent.
  if (!any) f.default_level_ = Level::Error;
  // Most specific first; among equals the later directive wins, so reverse before a stable sort.
  std::reverse(f.directives_.begin(), f.directives_.end());
  std::stable_sort(f.directives_.begin(), f.directives_.end(),
                   [](const Directive& a, const Directive& b) { return a.segments > b.segments; });
  // Finds the lowest threshold of all, for a quick refusal: with "warn,a=debug" a Trace event is
  // turned away before the directives are searched. "off" adds nothing.
  auto consider = [&](std::optional<Level> l) {
    if (l && (!f.most_verbose_ || *l < *f.most_verbose_)) f.most_verbose_ = l;
  };
  consider(f.default_level_);
  for (const auto& d : f.directives_) consider(d.level);
  return f;
}

bool Filter::enabled(Level level, std::string_view target) const {
  if (!level_passes(most_verbose_, level)) return false;
  // The first match is final, even when it refuses: with "info,a=off" an Error from "a::b" does
  // not fall back to the default.
  for (const auto& d : directives_)
    if (target_matches(d.target, target)) return level_passes(d.level, level);
  return level_passes(default_level_, level);
}

}  // namespace tvk::log
