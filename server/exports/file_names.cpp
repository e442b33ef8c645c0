/*
 * Turns arbitrary names into names fit for an archive, in steps that build on each other.
 * Characters are replaced first, then empty and dots-only results are ruled out, and only then is
 * the name made unique, since replacing can make different names equal. FolderNames runs these
 * steps once per original name and remembers the result.
 */
#include "server/exports/file_names.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace tvk::exports {

namespace {

bool allowed(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.' || c == '@' || c == '[' || c == ']' || c == '_';
}

// The bytes of the character that starts at text[i]: a whole UTF-8 sequence, or one byte where
// the text is not UTF-8 there.
std::size_t character_length(const std::string& text, std::size_t i) {
  auto lead = static_cast<unsigned char>(text[i]);
  // 0x80 to 0xC1 and 0xF5 upwards never start a valid sequence, so such a byte counts alone.
  std::size_t n = lead < 0x80                    ? 1
                  : lead >= 0xC2 && lead <= 0xDF ? 2
                  : lead >= 0xE0 && lead <= 0xEF ? 3
                  : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                 : 1;
  if (i + n > text.size()) return 1;
  for (std::size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

}  // namespace

std::string sanitize_file_name(std::string text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return allowed(static_cast<unsigned char>(c)); })) {
    return text;
  }
  std::string out;
  // A character gives one byte at most, so the result never outgrows the input.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (allowed(c)) {
      out.push_back(static_cast<char>(c));
      ++i;
    } else {
      out.push_back('_');
      i += character_length(text, i);
    }
  }
  return out;
}

std::string safe_name_part(std::string text) {
  std::string safe = sanitize_file_name(std::move(text));
  // Also true for an empty text, which thus becomes "_" too.
  if (std::all_of(safe.begin(), safe.end(), [](char c) { return c == '.'; })) return "_";
  return safe;
}

std::string UniqueNames::claim(std::string name) {
  // Repeats because the extended name may be taken as well: with "a" and "a-2" claimed, a second
  // "a" becomes "a-2", then "a-2-2". The name grows each round, so the loop ends.
  for (auto it = seen_.find(name); it != seen_.end(); it = seen_.find(name)) {
    name += "-" + std::to_string(++it->second);
  }
  seen_.emplace(name, 1);
  return name;
}

const std::string& FolderNames::folder_of(const std::string& name) {
  auto it = by_name_.find(name);
  // Keyed by the original name, not the safe one. The returned reference survives later
  // insertions, as a rehash does not move the map's elements.
  if (it == by_name_.end()) it = by_name_.emplace(name, folders_.claim(safe_name_part(name))).first;
  return it->second;
}

}  // namespace tvk::exports
