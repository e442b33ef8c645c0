/*
 * Splits the text at each "-" and matches the parts from left to right: one language, at most one
 * script, at most one region, then variants to the end. The first part that does not fit decides
 * the message, and a good text is returned unchanged.
 */
#include "server/startup/language_tag.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace tvk::server {
namespace {

bool all_of(std::string_view s, int (*pred)(int)) {
  // Negative char values other than EOF are undefined for the ctype functions, hence the cast.
  return std::all_of(s.begin(), s.end(), [&](char c) { return pred(static_cast<unsigned char>(c)) != 0; });
}

bool is_language(std::string_view s) { return ((s.size() >= 2 && s.size() <= 3) || (s.size() >= 5 && s.size() <= 8)) && all_of(s, std::isalpha); }
bool is_script(std::string_view s) { return s.size() == 4 && all_of(s, std::isalpha); }
bool is_region(std::string_view s) {
  return (s.size() == 2 && all_of(s, std::isalpha)) || (s.size() == 3 && all_of(s, std::isdigit));
}
bool is_variant(std::string_view s) {
  return ((s.size() >= 5 && s.size() <= 8) ||
          (s.size() == 4 && std::isdigit(static_cast<unsigned char>(s[0])))) &&
         all_of(s, std::isalnum);
}

}  // namespace

Result<std::string, std::string> parse_language_tag(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    auto dash = text.find('-', start);
    parts.push_back(text.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  // parts[0] exists even for an empty text, which gives one empty part. "de_CH" has no "-" and is
  // judged whole.
  if (!is_language(parts[0])) return unexpected(std::string("The given language subtag is invalid"));
  std::size_t i = 1;
  // Order counts: in "de-CH-Latn" the region is taken first, and "Latn" is then tried as a variant
  // and refused.
  if (i < parts.size() && is_script(parts[i])) ++i;
  if (i < parts.size() && is_region(parts[i])) ++i;
  for (; i < parts.size(); ++i)
    if (!is_variant(parts[i])) return unexpected(std::string("Invalid subtag"));
  return std::string(text);
}

}  // namespace tvk::server
