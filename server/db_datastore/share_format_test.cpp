// Lithology shares written for locales, across the forms and the numbers that trip formatters,
// the locales ICU's fallback leads to, and what fresh or long tags leave in ICU and cost.
#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/uenum.h>
#include <unicode/uloc.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <vector>

#include "core/testing/cost_growth.h"
#include "core/testing/fresh_tags.h"
#include "helpers/runtime/process_memory.h"
#include "server/db_datastore/number_locale.h"
#include "server/db_datastore/share_format.h"

namespace tvk::datastore {
namespace {

constexpr auto none = std::nullopt;

// One share, formatter and all, as the layer translations write each part.
DsResult<std::optional<std::string>> format_lithology_share(const LanguageId& locale, std::optional<double> percentage,
                                                            std::optional<double> percentage_from,
                                                            std::optional<double> percentage_to) {
  auto formatter = ShareFormatter::for_locale(locale);
  if (!formatter) return unexpected(std::move(formatter).error());
  return formatter->format(percentage, percentage_from, percentage_to);
}

class ShareFormat : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { use_root_as_default_locale(); }

  static std::optional<std::string> share(const LanguageId& id, std::optional<double> p, std::optional<double> from,
                                          std::optional<double> to) {
    auto text = format_lithology_share(id, p, from, to);
    EXPECT_TRUE(text) << id.to_string() << ": " << text.error().message();
    return text ? *text : std::optional<std::string>("<failed>");
  }
  static std::optional<std::string> share(const std::string& locale, std::optional<double> p,
                                          std::optional<double> from, std::optional<double> to) {
    auto id = parse_language_id(locale);
    EXPECT_TRUE(id) << locale;
    return id ? share(*id, p, from, to) : std::nullopt;
  }
};

using testing::variants;

// Every locale of the project's tests and the examples, and tags of the shapes clients may send.
// The texts are those of ICU 72.1 with CLDR 42 (Debian 12).
TEST_F(ShareFormat, AcrossLocales) {
  struct Case {
    std::string locale;
    std::optional<double> percentage, from, to;
    const char* text;
  } cases[] = {
      {"de", 12.5, none, none, "12,5 %"},
      {"en", 12.5, none, none, "12.5 %"},
      {"fr", 12.5, none, none, "12,5 %"},
      {"de-CH", 12.5, none, none, "12.5 %"},
      {"de", none, 10, 20, "10 % - 20 %"},
      {"de", none, 10.25, 20.5, "10,25 % - 20,5 %"},
      {"en", 1234.5, none, none, "1,234.5 %"},
      {"fr", 1234.5, none, none, "1\u202f234,5 %"},     // narrow no-break space
      {"de-CH", 1234.5, none, none, "1\u2019234.5 %"},  // right single quotation mark
      {"es", 1234.5, none, none, "1234,5 %"},           // groups from five digits on
      {"en", -0.0, none, none, "-0 %"},
      {"de", -3.5, none, none, "-3,5 %"},
      {"en", 100.0 / 3, none, none, "33.333333333333336 %"},  // all shortest round-trip digits
      {"de", 100.0 / 3, none, none, "33,333333333333336 %"},
      {"en", 0.1 + 0.2, none, none, "0.30000000000000004 %"},
      {"en", 1e21, none, none, "1,000,000,000,000,000,000,000 %"},  // no exponent
      {"en", 1e-7, none, none, "0.0000001 %"},
      {"en", 40, none, none, "40 %"},
      {"ar-EG", 12.5, none, none, "\u0661\u0662\u066b\u0665 %"},  // Arabic-Indic digits
      {"ar-EG", 1234.5, none, none, "\u0661\u066c\u0662\u0663\u0664\u066b\u0665 %"},
      {"en-u-nu-arab", 12.5, none, none, "\u0661\u0662\u066b\u0665 %"},  // the numbering-system keyword
      {"en-u-nu-xyzzy", 1234.5, none, none, "1,234.5 %"},                // unknown system: the locale's digits
      {"en-US-u-ca-gregory", 1234.5, none, none, "1,234.5 %"},           // other keywords play no part
      {"xx", 1234.5, none, none, "1,234.5 %"},                           // no locale data: root symbols
      {"und", 1234.5, none, none, "1,234.5 %"},
      {"de-AT", 1234.5, none, none, "1\u00a0234,5 %"},
      {"en-GB", 1234.5, none, none, "1,234.5 %"},
      {"fr-CH", 1234.5, none, none, "1\u202f234,5 %"},
      {"de-CH-U-CO-PHONEBK-x-Foo", 1234.5, none, none, "1\u2019234.5 %"},
      // Where ICU's fallback takes a turn: an old code, a three-letter code, the usual script of
      // a language or a region (ICU's likely subtags: were it to give none, each language would
      // be taken as Latin and the rows of ru, ar and kk would fail), a script of none of its
      // locales, the variant of a locale.
      {"in", 1234.5, none, none, "1.234,5 %"},
      {"deu-CH", 1234.5, none, none, "1\u2019234.5 %"},
      {"de-Latn-CH", 1234.5, none, none, "1\u2019234.5 %"},
      {"de-Cyrl", 1234.5, none, none, "1,234.5 %"},
      {"sr-Latn-DE", 1234.5, none, none, "1.234,5 %"},
      {"kk-CN", 1234.5, none, none, "1,234.5 %"},
      {"ru-Latn", 1234.5, none, none, "1,234.5 %"},
      {"ar-Latn", 1234.5, none, none, "1,234.5 %"},
      {"en-US-posix", 1234.5, none, none, "1234.5 %"},
      {"en-US-u-va-posix", 1234.5, none, none, "1234.5 %"},
      {"en-US-posix-zzzzz", 1234.5, none, none, "1234.5 %"},         // the variants go from the last one
      {"en-US-fonipa-u-va-posix", 1234.5, none, none, "1,234.5 %"},  // va is a variant only alone
      // Tags of 8 and 200 subtags, and a va of 30 types, which ICU refuses when handed the tag.
      {"de-Latn-CH-1901-fonipa-u-nu-latn", 1234.5, none, none, "1\u2019234.5 %"},
      {"de-CH" + variants(0, 198), 1234.5, none, none, "1\u2019234.5 %"},
      {"de-CH-u-va" + variants(0, 30), 1234.5, none, none, "1\u2019234.5 %"},
      // Keywords: values ICU does not know, repeated, a system of the locale's own.
      {"de-CH-u-nu-xyzzy-rg-qqzzzz-sd-chzzzz", 1234.5, none, none, "1\u2019234.5 %"},
      {"de-CH-u-rg-atzzzz-sd-chbe", 1234.5, none, none, "1\u2019234.5 %"},
      {"en-u-nu-thai-nu-arab", 12.5, none, none, "\u0e51\u0e52.\u0e55 %"},
      {"en-u-nu-roman", 1234.5, none, none, "1,234.5 %"},
      {"ar-u-nu-latn", 1234.5, none, none, "1,234.5 %"},
      {"ta-u-nu-native", 12.5, none, none, "\u0be7\u0be8.\u0beb %"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale.substr(0, 40) + " " + c.text);
    EXPECT_EQ(share(c.locale, c.percentage, c.from, c.to), std::optional<std::string>(c.text));
  }
  // Without a language, as no tag parses: the root's symbols.
  EXPECT_EQ(share(LanguageId{}, 1234.5, none, none), "1,234.5 %");
}

// What ICU writes when it is handed the tag itself, as the formatter did before it chose among
// ICU's own locales.
std::string icu_share(const std::string& tag) {
  UErrorCode status = U_ZERO_ERROR;
  const auto locale = icu::Locale::forLanguageTag(tag, status);
  auto formatter = icu::number::NumberFormatter::withLocale(locale).precision(icu::number::Precision::unlimited());
  std::string text;
  formatter.formatDouble(-1234567.5, status).toString(status).toUTF8String(text);
  return text + " %";
}

// The tags of ICU's locales, as they are and with the subtags that lead its fallback elsewhere: a
// variant, the variant POSIX as a keyword, scripts usual and not, regions with data, without and
// unknown, three-letter codes.
std::vector<std::string> tags_of_icu_locales() {
  std::set<std::string> names, languages;
  UErrorCode status = U_ZERO_ERROR;
  UEnumeration* all = uloc_openAvailableByType(ULOC_AVAILABLE_WITH_LEGACY_ALIASES, &status);
  while (const char* name = uenum_next(all, nullptr, &status)) names.insert(name);
  uenum_close(all);
  std::vector<std::string> tags;
  for (const auto& name : names) {
    char tag[ULOC_FULLNAME_CAPACITY];
    status = U_ZERO_ERROR;
    uloc_toLanguageTag(name.c_str(), tag, sizeof tag, false, &status);
    if (U_FAILURE(status)) continue;
    tags.push_back(tag);
    if (const std::string_view t(tag); t.find("-u-") == t.npos && t.find("-x-") == t.npos) {
      tags.push_back(std::string(tag) + "-fonipa");
      tags.push_back(std::string(tag) + "-u-va-posix");
    }
    const std::string language = icu::Locale(name.c_str()).getLanguage();
    languages.insert(language);
    languages.insert(uloc_getISO3Language(language.c_str()));
  }
  for (const auto& l : languages) {
    for (const char* rest : {"-Latn", "-Cyrl", "-Arab", "-Zzzz", "-CN", "-DE", "-QQ", "-419", "-Latn-DE", "-Arab-CN",
                             "-Cyrl-RS", "-Hant-HK"})
      tags.push_back(l + rest);
  }
  return tags;
}

TEST_F(ShareFormat, FollowsIcusFallbackFromEachOfItsLocales) {
  std::size_t compared = 0;
  for (const auto& tag : tags_of_icu_locales()) {
    const auto id = parse_language_id(tag);
    if (!id || tag.find("-x-") != std::string::npos) continue;  // ICU's private "x-lvariant" forms
    ++compared;
    EXPECT_EQ(share(*id, -1234567.5, none, none), icu_share(tag)) << tag;
  }
  EXPECT_GT(compared, 5000u);
}

TEST_F(ShareFormat, OtherCombinationsGiveNoText) {
  struct Case {
    std::optional<double> percentage, from, to;
  } cases[] = {{none, none, none}, {50, 40, none}, {50, none, 60}, {50, 40, 60}, {none, 40, none}, {none, none, 60}};
  for (const auto& c : cases) EXPECT_EQ(share("de", c.percentage, c.from, c.to), std::nullopt);
  // Not a number where no text is written is no failure.
  EXPECT_EQ(share("de", std::nan(""), 1, 2), std::nullopt);
}

TEST_F(ShareFormat, NumbersThatAreNotFiniteAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::optional<double> percentage, from, to;
  } cases[] = {{nan, none, none}, {inf, none, none}, {-inf, none, none}, {none, nan, 20}, {none, 10, inf}};
  for (const auto& c : cases) {
    auto text = format_lithology_share(*parse_language_id("en"), c.percentage, c.from, c.to);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message(),
              "Could not construct FixedDecimal from float: Magnitude or number of digits exceeded");
  }
}

// ICU keeps every locale name it is asked for: a tag of 25 fresh variants left it some 15 KB.
TEST_F(ShareFormat, FreshTagsLeaveIcuAsItWas) {
  for (std::size_t i = 0; i < 3; ++i) share(testing::fresh_tag(i), 12.5, none, none);  // what every tag needs
  const auto before = runtime::allocated_bytes();
  for (std::size_t i = 3; i < 2'000; ++i) share(testing::fresh_tag(i), 12.5, none, none);
  const auto after = runtime::allocated_bytes();
  EXPECT_LT(after, before + 256 * 1024) << "ICU kept " << (after - before) / 1024 << " KiB for 2,000 fresh tags";
}

// The locale and numbering system chosen, which a share does not always show: ICU writes the
// locale's own digits for a system it does not know, and a formatter that cannot use one is made
// again without it. The names are those of ICU 72.1 with CLDR 42.
TEST(NumberLocale, ChoosesOneOfIcusLocalesAndASystemItKnows) {
  const struct Case {
    const char* tag;
    const char* name;
    const char* numbering_system;
  } cases[] = {
      {"de", "de", ""},
      {"deu-CH", "de_CH", ""},
      {"sr-Latn-DE", "sr_Latn", ""},
      {"de-CH-1901", "de_CH", ""},
      {"en-US-u-va-posix", "en_US_POSIX", ""},
      {"de-Cyrl", "", ""},
      {"xx", "", ""},
      {"en-u-nu-arab", "en", "arab"},
      {"ta-u-nu-native", "ta", "native"},
      {"en-u-nu-thai-nu-arab", "en", "thai"},
      {"en-u-nu-xyzzy", "en", ""},
      {"en-u-nu-latn-arab", "en", ""},
  };
  for (const auto& c : cases) {
    const auto id = parse_language_id(c.tag);
    ASSERT_TRUE(id) << c.tag;
    const auto chosen = number_locale_for(*id);
    EXPECT_EQ(chosen.name, c.name) << c.tag;
    EXPECT_EQ(chosen.numbering_system, c.numbering_system) << c.tag;
  }
}

// Variants beyond the most of one name of ICU's cost nothing: ICU's reading of a tag costs the
// square of its variants. Doubling them leaves the cost flat, where a linear step doubles it.
TEST(NumberLocale, ManyVariantsCostNoMore) {
  // So many that a step linear in them would outweigh ICU's reading of the name.
  constexpr std::size_t kFewest = 8000;
  std::map<std::size_t, LanguageId> ids;
  for (std::size_t n = kFewest; n <= 4 * kFewest; n *= 2) ids[n] = *parse_language_id("de-CH" + variants(0, n));
  const auto ratios =
      testing::doubling_ratios([&](std::size_t n) { return number_locale_for(ids.at(n)).name == "de_CH"; }, kFewest);
  for (double r : ratios) EXPECT_LT(r, testing::kMostPerDoublingOfAFlatCost) << testing::ratios_text(ratios);
}

}  // namespace
}  // namespace tvk::datastore
