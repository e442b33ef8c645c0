/*
 * Reads environment variables as optional texts and numbers, and splits a list text into pairs.
 * The number and either-or readers build on the plain one, so a variable set to the empty text
 * still counts as set: it keeps the second name from being asked, yet gives no number.
 */
#include "helpers/telemetry/env.h"
#include "helpers/telemetry/hex.h"

#include <charconv>
#include <cstdlib>

namespace tvk::telemetry {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A "%" not followed by two hexadecimal digits stays as it is.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // In "%41" the sign is at 0 and 0 + 2 < 3, so it becomes "A"; a "%4" at the end is copied.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_digit(s[i + 1]);
      int lo = hex_digit(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi << 4 | lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

}  // namespace

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::optional<std::uint64_t> env_unsigned(const char* name) {
  auto v = env(name);
  if (!v) return std::nullopt;
  std::string_view t = trim(*v);
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  // The whole trimmed text must be digits: "12s" stops early, "-1" does not parse, and a number
  // past 64 bits sets `ec`.
  if (ec != std::errc() || end != t.data() + t.size() || t.empty()) return std::nullopt;
  return n;
}

std::optional<std::string> env_either(const char* first, const char* second) {
  if (auto v = env(first)) return v;
  return env(second);
}

std::vector<std::pair<std::string, std::string>> parse_key_value_list(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!text.empty()) {
    std::size_t comma = text.find(',');
    std::string_view entry = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = trim(entry.substr(0, eq));
    if (key.empty()) continue;
    // Decoded only after splitting and trimming, so "%2C" and "%20" in a value survive as a comma
    // and a space.
    out.emplace_back(std::string(key), percent_decode(trim(entry.substr(eq + 1))));
  }
  return out;
}

}  // namespace tvk::telemetry
