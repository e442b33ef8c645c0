#pragma once
// Database URLs in messages and logs: the password is never shown.

#include <cctype>
#include <string>
#include <string_view>

namespace tvk {

inline constexpr std::string_view kMaskedPassword = "****";

// Masks the password of a URL's user information (scheme://user:password@host), of `password=`
// query parameters and of `password=value` / `password='quoted value'` key=value forms.
inline std::string mask_database_url(std::string_view url) {
  std::string out(url);
  // user:password@ in the authority. The last '@' before the query ends the user information,
  // so a password with an unescaped '@' or '/' is still covered.
  if (auto scheme = out.find("://"); scheme != std::string::npos) {
    const std::size_t start = scheme + 3;
    const std::size_t query = out.find_first_of("?#", start);
    const std::size_t at = out.rfind('@', query == std::string::npos ? std::string::npos : query - 1);
    if (at != std::string::npos && at >= start) {
      const std::size_t colon = out.find(':', start);
      if (colon != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, kMaskedPassword);
    }
  }
  // password=value, as a query parameter or a key=value pair, in any letter case.
  auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  constexpr std::string_view key = "password";
  for (std::size_t i = 0; i + key.size() <= out.size(); ++i) {
    bool match = true;
    for (std::size_t k = 0; k < key.size() && match; ++k) match = lower(out[i + k]) == key[k];
    if (!match) continue;
    const bool starts_word = i == 0 || out[i - 1] == '?' || out[i - 1] == '&' || out[i - 1] == ';' ||
                             std::isspace(static_cast<unsigned char>(out[i - 1]));
    std::size_t j = i + key.size();
    while (j < out.size() && out[j] == ' ') ++j;
    if (!starts_word || j >= out.size() || out[j] != '=') continue;
    ++j;
    while (j < out.size() && out[j] == ' ') ++j;
    std::size_t end = j;
    if (end < out.size() && out[end] == '\'') {
      for (++end; end < out.size() && out[end] != '\''; ++end)
        if (out[end] == '\\') ++end;
      end = end < out.size() ? end + 1 : out.size();
    } else {
      while (end < out.size() && out[end] != '&' && out[end] != '#' &&
             !std::isspace(static_cast<unsigned char>(out[end])))
        ++end;
    }
    if (end > j) out.replace(j, end - j, kMaskedPassword);
    i = j + kMaskedPassword.size() - 1;
  }
  return out;
}

}  // namespace tvk
