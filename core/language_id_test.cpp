/*
 * Checks the parser against tables of accepted and refused identifiers, then measures how its cost
 * grows when a tag has many variants. The refusals are compared by error kind, so they also pin
 * down which fault wins when a text has several.
 */
#include "core/language_id.h"

#include <map>

#include <gtest/gtest.h>

#include "core/testing/cost_growth.h"
#include "core/testing/fresh_tags.h"

namespace tvk {
namespace {

struct Accepted {
  const char* input;
  const char* canonical;  // to_string()
  const char* language;
};

TEST(LanguageId, AcceptsAndCanonicalises) {
  const Accepted cases[] = {
      {"de", "de", "de"},
      {"gsw", "gsw", "gsw"},
      {"de-CH", "de-CH", "de"},
      {"de-ch", "de-CH", "de"},
      {"EN-latn-us", "en-Latn-US", "en"},
      {"es-419", "es-419", "es"},
      {"sl-rozaj-biske-1994", "sl-1994-biske-rozaj", "sl"},  // variants sorted
      {"de-CH-u-co-phonebk", "de-CH", "de"},
      {"en-a-bbb-x-a-ccc", "en", "en"},
      {"en-t-de-h0-hybrid", "en", "en"},
      {"und", "und", "und"},
  };
  for (const auto& c : cases) {
    auto id = parse_language_id(c.input);
    ASSERT_TRUE(id) << c.input;
    EXPECT_EQ(id->to_string(), c.canonical) << c.input;
    EXPECT_EQ(id->language, c.language) << c.input;
  }
  // to_string leaves extensions out, so their lower case and their order are checked on the field
  // itself.
  auto ext = parse_language_id("de-CH-U-CO-PHONEBK-x-Foo");
  ASSERT_TRUE(ext);
  EXPECT_EQ(ext->extensions, (std::vector<std::string>{"u-co-phonebk", "x-foo"}));
}

TEST(LanguageId, RefusesWithTheFourKinds) {
  // With an underscore, "de_CH" stays one piece of five characters and fails as a language. A text
  // ending in a dash fails on the empty last piece.
  const std::pair<const char*, LanguageIdError> cases[] = {
      {"", LanguageIdError::InvalidLanguage},
      {"d", LanguageIdError::InvalidLanguage},
      {"deut", LanguageIdError::InvalidLanguage},
      {"de_CH", LanguageIdError::InvalidLanguage},
      {"12", LanguageIdError::InvalidLanguage},
      {"dé", LanguageIdError::InvalidLanguage},
      {"-de", LanguageIdError::InvalidLanguage},
      {"de-", LanguageIdError::InvalidSubtag},
      {"de--CH", LanguageIdError::InvalidSubtag},
      {"de-CH-Latn", LanguageIdError::InvalidSubtag},  // script after region
      {"de-abcdefghi", LanguageIdError::InvalidSubtag},
      {"sl-rozaj-rozaj", LanguageIdError::InvalidSubtag},
      {"sl-rozaj-biske-rozaj-x", LanguageIdError::InvalidSubtag},  // the repeat before the bad extension
      {"de-u", LanguageIdError::InvalidExtension},
      {"de-u-c", LanguageIdError::InvalidExtension},
      {"de-t-h0", LanguageIdError::InvalidExtension},
      {"de-a-b", LanguageIdError::InvalidExtension},
      {"de-x", LanguageIdError::InvalidExtension},
      {"de-$", LanguageIdError::InvalidExtension},
      {"de-u-co-phonebk-u-nu-latn", LanguageIdError::DuplicatedExtension},
      {"de-a-bbb-A-ccc", LanguageIdError::DuplicatedExtension},
  };
  for (const auto& [input, kind] : cases) {
    auto id = parse_language_id(input);
    ASSERT_FALSE(id) << input;
    EXPECT_EQ(id.error(), kind) << input;
  }
}

// A tag of many variants, in descending order or all alike, costs no more than its length.
TEST(LanguageId, ManyVariantsCostTheirLength) {
  auto descending = [](std::size_t n) {
    std::string tag = "de";
    // The test comes before the decrement, so i runs from n - 1 down to 0 without the unsigned
    // counter wrapping.
    for (std::size_t i = n; i-- > 0;) tag += testing::variants(i, 1);
    return tag;
  };
  auto repeated = [](std::size_t n) {
    std::string tag = "de";
    for (std::size_t i = 0; i < n; ++i) tag += "-rozaj";
    return tag;
  };
  // Small cases first show that the two builders reach the intended paths: three descending
  // variants are accepted and come out sorted, while two equal ones are refused as a repeat.
  auto sorted = parse_language_id(descending(3));
  ASSERT_TRUE(sorted);
  EXPECT_EQ(sorted->to_string(), "de-aaaaa-aaaab-aaaac");
  auto twice = parse_language_id(repeated(2));
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), LanguageIdError::InvalidSubtag);

  // The plus turns each captureless lambda into a plain function pointer; without it the two would
  // have different types and could not share one list.
  for (auto tag_of : {+descending, +repeated}) {
    std::map<std::size_t, std::string> tags;
    const auto ratios = testing::doubling_ratios(
        [&](std::size_t n) {
          // Each length's tag is built on the first call for it and kept, so that later calls with
          // the same length spend their time in the parser and not in building the text.
          auto& tag = tags[n];
          if (tag.empty()) tag = tag_of(n);
          return parse_language_id(tag).has_value();
        },
        2000);
    for (double r : ratios) EXPECT_LT(r, testing::kMostPerDoubling) << testing::ratios_text(ratios);
  }
}

}  // namespace
}  // namespace tvk
