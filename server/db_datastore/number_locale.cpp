#include "server/db_datastore/number_locale.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <unicode/locid.h>
#include <unicode/numsys.h>
#include <unicode/strenum.h>
#include <unicode/uenum.h>
#include <unicode/uloc.h>
#include <unicode/utypes.h>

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

// What ICU tells of its own locales, read once. Nothing in it comes from a client.
struct IcuTables {
  std::unordered_set<std::string> locales;            // ICU's names, its legacy aliases ("iw", "zh_TW") too
  std::unordered_set<std::string> languages;          // the language fields of those names
  std::size_t most_variants = 0;                      // the most variants of one name ("en_US_POSIX": 1)
  std::unordered_set<std::string> numbering_systems;  // "arab"
  std::string listing_error;                          // ICU's error when it listed no locale: its data is missing
};

IcuTables load_tables() {
  IcuTables t;
  UErrorCode status = U_ZERO_ERROR;
  if (UEnumeration* names = uloc_openAvailableByType(ULOC_AVAILABLE_WITH_LEGACY_ALIASES, &status)) {
    while (const char* name = uenum_next(names, nullptr, &status)) {
      const icu::Locale locale(name);
      t.languages.emplace(locale.getLanguage());
      const std::string_view variants = locale.getVariant();
      if (!variants.empty())
        t.most_variants = std::max<std::size_t>(t.most_variants, 1 + std::count(variants.begin(), variants.end(), '_'));
      t.locales.emplace(name);
    }
    uenum_close(names);
  }
  if (t.locales.empty()) t.listing_error = u_errorName(status);

  status = U_ZERO_ERROR;
  std::unique_ptr<icu::StringEnumeration> systems(icu::NumberingSystem::getAvailableNames(status));
  if (systems && U_SUCCESS(status)) {
    while (const char* name = systems->next(nullptr, status)) t.numbering_systems.emplace(name);
  }
  // The values that name one of the locale's own systems.
  for (const char* own : {"default", "native", "traditio", "finance"}) t.numbering_systems.emplace(own);
  return t;
}

const IcuTables& tables() {
  static const IcuTables t = load_tables();
  return t;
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

// ICU's reading of the fields the matcher uses, and of no more: ICU's reading of variants costs
// the square of their number, and no name of ICU's has more than `most_variants` of them. ICU
// gives the canonical fields: a language of two letters for one of three, variants in upper case
// and sorted as the tag's are, "u-va-posix" as the variant POSIX when the tag has no other one.
// A va value of more than one subtag, which ICU refuses when it is long, is never "posix".
icu::Locale icu_reading(const IcuTables& t, const LanguageId& id) {
  std::string tag = id.language;
  if (id.script) tag.append("-").append(*id.script);
  if (id.region) tag.append("-").append(*id.region);
  for (std::size_t i = 0; i < id.variants.size() && i < t.most_variants; ++i) tag.append("-").append(id.variants[i]);
  if (const auto va = keyword(id, "va"); !va.empty() && va.find('-') == std::string::npos)
    tag.append("-u-va-").append(va);
  UErrorCode status = U_ZERO_ERROR;
  return icu::Locale::forLanguageTag(tag, status);
}

std::string joined(std::string_view language, std::string_view script, std::string_view region) {
  std::string name(language);
  if (!script.empty()) name.append("_").append(script);
  if (!region.empty()) name.append("_").append(region);
  return name;
}

// The script ICU takes a language to be written in, in the region when one is given; Latin when
// ICU knows of none. ICU keeps nothing of a locale whose likely subtags it adds, and this one is
// made of a language of ICU's and a region.
std::string usual_script(const std::string& language, const std::string& region) {
  icu::Locale locale(language.c_str(), region.empty() ? nullptr : region.c_str());
  UErrorCode status = U_ZERO_ERROR;
  locale.addLikelySubtags(status);
  const std::string_view script = U_SUCCESS(status) ? locale.getScript() : "";
  return std::string(script.empty() ? "Latn" : script);
}

// ICU's name of the locale whose data it reads for `id`. From a name it has no data for, ICU 72
// takes these steps (its resource bundles' parent of a locale), copied here: the variants go from
// the last one; with a script and a region, the script goes when it is the region's usual one,
// else the region; a region alone leads to the language in the region's usual script; a script
// alone goes when it is the language's usual one and leads to the root otherwise, as does a
// language alone. Left out: CLDR's table of parent locales ("en_150" to "en_001"), whose every
// entry starts from a name ICU has data for, and so all the steps from the first such name on,
// which ICU takes itself once it is handed that name.
std::string locale_name(const IcuTables& t, const LanguageId& id) {
  const icu::Locale read = icu_reading(t, id);
  const std::string language = read.getLanguage();
  if (!t.languages.contains(language)) return {};
  std::string script = read.getScript();
  std::string region = read.getCountry();

  // The variants go from the last one; ICU's names write an empty region before them ("en__POSIX").
  std::string name = read.getBaseName();
  for (std::string_view variants = read.getVariant(); !variants.empty();) {
    if (t.locales.contains(name)) return name;
    const auto last = variants.rfind('_');
    variants = last == std::string_view::npos ? std::string_view{} : variants.substr(0, last);
    name.erase(name.rfind('_'));
  }

  for (;;) {
    if (name = joined(language, script, region); t.locales.contains(name)) return name;
    if (!script.empty() && !region.empty()) {
      if (usual_script(language, region) == script)
        script.clear();
      else
        region.clear();
    } else if (!script.empty()) {
      if (usual_script(language, {}) != script) return {};
      script.clear();
    } else if (!region.empty()) {
      const auto in_region = usual_script(language, region);
      if (in_region != usual_script(language, {})) script = in_region;
      region.clear();
    } else {
      return {};
    }
  }
}

}  // namespace

Result<void> check_locale_data() {
  if (const auto& t = tables(); t.locales.empty())
    return unexpected(Error::plain("ICU has no locale data: it lists no locale (" + t.listing_error + ")"));
  return {};
}

NumberLocale number_locale_for(const LanguageId& id) {
  const auto& t = tables();
  NumberLocale out{locale_name(t, id), keyword(id, "nu")};
  if (!t.numbering_systems.contains(out.numbering_system)) out.numbering_system.clear();
  return out;
}

}  // namespace tvk::datastore
