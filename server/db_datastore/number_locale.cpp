#include "server/db_datastore/number_locale.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <unicode/numsys.h>
#include <unicode/region.h>
#include <unicode/strenum.h>
#include <unicode/uenum.h>
#include <unicode/uloc.h>
#include <unicode/ures.h>

namespace tvk::datastore {
namespace {

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto at = text.find(separator);
    out.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return out;
    text.remove_prefix(at + 1);
  }
}

// The fields of ICU's locale names: language, then a script of four letters, then a region of two
// letters or three digits, then the variants.
bool is_script(std::string_view field) { return field.size() == 4; }
bool is_region(std::string_view field) { return field.size() == 2 || field.size() == 3; }

std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// What ICU tells of its own locales, read once. Nothing in it comes from a client.
struct IcuTables {
  std::unordered_set<std::string> locales;                     // ICU's names, its legacy aliases ("iw", "zh_TW") too
  std::unordered_set<std::string> languages;                   // the language fields of those names
  std::size_t most_variants = 0;                               // the most variants of one name ("en_US_POSIX": 1)
  std::unordered_map<std::string, std::string> two_letter;     // "deu" -> "de", as ICU reads a language
  std::unordered_map<std::string, std::string> likely_script;  // "sr_ME" -> "Latn", "sr" -> "Cyrl"
  std::unordered_set<std::string> numbering_systems;           // "arab"
  std::unordered_set<std::string> territories;                 // "CH"

  // Returns the name's language.
  std::string add_locale(std::string_view name) {
    const auto f = split(name, '_');
    languages.emplace(f[0]);
    std::size_t i = 1;
    if (i < f.size() && is_script(f[i])) ++i;
    if (i < f.size() && is_region(f[i])) ++i;
    most_variants = std::max(most_variants, f.size() - i);
    locales.emplace(name);
    return std::string(f[0]);
  }
};

void add_all(std::unordered_set<std::string>& to, icu::StringEnumeration* names, UErrorCode& status) {
  std::unique_ptr<icu::StringEnumeration> owned(names);
  if (!owned || U_FAILURE(status)) return;
  while (const char* name = owned->next(nullptr, status)) to.emplace(name);
}

IcuTables load_tables() {
  IcuTables t;
  // A three-letter code of two languages ("srp" of "sr" and "sh") is ICU's for the one of a
  // locale of its own rather than the one of a legacy alias.
  for (auto type : {ULOC_AVAILABLE_DEFAULT, ULOC_AVAILABLE_ONLY_LEGACY_ALIASES}) {
    UErrorCode status = U_ZERO_ERROR;
    std::unordered_set<std::string> languages;
    if (UEnumeration* names = uloc_openAvailableByType(type, &status)) {
      while (const char* name = uenum_next(names, nullptr, &status)) languages.emplace(t.add_locale(name));
      uenum_close(names);
    }
    for (const auto& language : languages) {
      const std::string_view three = uloc_getISO3Language(language.c_str());
      if (three.size() == 3 && three != language) t.two_letter.emplace(three, language);
    }
  }

  UErrorCode status = U_ZERO_ERROR;
  if (UResourceBundle* likely = ures_openDirect(nullptr, "likelySubtags", &status)) {
    while (U_SUCCESS(status) && ures_hasNext(likely)) {
      const char* key = nullptr;
      int32_t length = 0;
      const UChar* value = ures_getNextString(likely, &length, &key, &status);
      if (U_FAILURE(status) || !key) break;
      std::string full(static_cast<std::size_t>(length), '?');  // ASCII names
      for (int32_t i = 0; i < length; ++i)
        if (value[i] < 0x80) full[static_cast<std::size_t>(i)] = static_cast<char>(value[i]);
      const auto f = split(full, '_');
      if (f.size() > 1 && is_script(f[1])) t.likely_script.emplace(key, f[1]);
    }
    ures_close(likely);
  }

  status = U_ZERO_ERROR;
  add_all(t.numbering_systems, icu::NumberingSystem::getAvailableNames(status), status);
  // The values that name one of the locale's own systems.
  for (const char* own : {"default", "native", "traditio", "finance"}) t.numbering_systems.emplace(own);
  status = U_ZERO_ERROR;
  add_all(t.territories, icu::Region::getAvailable(URGN_TERRITORY, status), status);
  return t;
}

const IcuTables& tables() {
  static const IcuTables t = load_tables();
  return t;
}

std::string joined(std::string_view language, std::string_view script, std::string_view region) {
  std::string name(language);
  if (!script.empty()) name.append("_").append(script);
  if (!region.empty()) name.append("_").append(region);
  return name;
}

// The script ICU takes a language to be written in: in the region first, then anywhere; Latin when
// it knows of none.
std::string_view usual_script(const IcuTables& t, const std::string& language, const std::string& region) {
  if (!region.empty()) {
    if (auto it = t.likely_script.find(language + "_" + region); it != t.likely_script.end()) return it->second;
  }
  if (auto it = t.likely_script.find(language); it != t.likely_script.end()) return it->second;
  return "Latn";
}

// The value of `key` in the tag's Unicode extension ("u-nu-arab" gives "arab" for nu), the first
// one when the key is repeated, with its types joined by "-".
std::string keyword(const LanguageId& id, std::string_view key) {
  for (const auto& extension : id.extensions) {
    if (!extension.starts_with("u-")) continue;
    const auto subtags = split(std::string_view(extension).substr(2), '-');
    for (std::size_t i = 0; i < subtags.size(); ++i) {
      if (subtags[i].size() != 2 || subtags[i] != key) continue;
      std::string value;
      for (std::size_t j = i + 1; j < subtags.size() && subtags[j].size() > 2; ++j)
        value.append(value.empty() ? "" : "-").append(subtags[j]);
      return value;
    }
  }
  return {};
}

// ICU's name of the locale whose data it reads for `id`, by ICU's own steps from a name it has no
// data for: the variants go from the last one; with a script and a region, the script goes when it
// is the region's usual one, else the region; a script alone goes when it is the language's usual
// one and leads to the root otherwise; a region alone leads to the language in the region's usual
// script.
std::string locale_name(const IcuTables& t, const LanguageId& id) {
  std::string language = id.language;
  if (auto it = t.two_letter.find(language); it != t.two_letter.end()) language = it->second;
  if (!t.languages.contains(language)) return {};
  std::string script = id.script.value_or("");
  std::string region = id.region.value_or("");
  std::vector<std::string> variants = id.variants;
  if (keyword(id, "va") == "posix") variants.push_back("posix");  // ICU reads "u-va-posix" as a variant

  if (!variants.empty()) {
    // ICU writes an empty region before variants ("en__POSIX"). No name of ICU's has more than
    // `most_variants` variants, so no longer one is tried.
    std::string name = joined(language, script, region) + (region.empty() ? "_" : "");
    std::vector<std::size_t> ends;
    for (std::size_t i = 0; i < variants.size() && i < t.most_variants; ++i) {
      name.append("_").append(upper(variants[i]));
      ends.push_back(name.size());
    }
    for (auto end = ends.rbegin(); end != ends.rend(); ++end) {
      if (auto n = name.substr(0, *end); t.locales.contains(n)) return n;
    }
  }

  for (;;) {
    if (auto name = joined(language, script, region); t.locales.contains(name)) return name;
    if (!script.empty() && !region.empty()) {
      if (usual_script(t, language, region) == script)
        script.clear();
      else
        region.clear();
    } else if (!script.empty()) {
      if (usual_script(t, language, {}) != script) return {};
      script.clear();
    } else if (!region.empty()) {
      const auto in_region = usual_script(t, language, region);
      if (in_region != usual_script(t, language, {})) script = in_region;
      region.clear();
    } else {
      return {};
    }
  }
}

}  // namespace

NumberLocale number_locale_for(const LanguageId& id) {
  const auto& t = tables();
  NumberLocale out{locale_name(t, id), keyword(id, "nu"), keyword(id, "rg")};
  if (!t.numbering_systems.contains(out.numbering_system)) out.numbering_system.clear();
  // ICU reads a region of two letters from rg, the subdivision being "zzzz". Its data holds no
  // subdivisions, so sd, the third keyword of numbers, never names one it knows.
  const auto& rg = out.region_override;
  if (rg.size() != 6 || !rg.ends_with("zzzz") || !t.territories.contains(upper(rg.substr(0, 2))))
    out.region_override.clear();
  return out;
}

}  // namespace tvk::datastore
