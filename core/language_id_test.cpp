#include "core/language_id.h"

#include <gtest/gtest.h>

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
  auto ext = parse_language_id("de-CH-U-CO-PHONEBK-x-Foo");
  ASSERT_TRUE(ext);
  EXPECT_EQ(ext->extensions, (std::vector<std::string>{"u-co-phonebk", "x-foo"}));
}

TEST(LanguageId, RefusesWithTheFourKinds) {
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

}  // namespace
}  // namespace tvk
