// Lithology shares written for locales, across the forms and the numbers that trip formatters.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "server/db_datastore/share_format.h"

namespace tvk::datastore {
namespace {

constexpr auto none = std::nullopt;

class ShareFormat : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { use_root_as_default_locale(); }

  static std::optional<std::string> share(const char* locale, std::optional<double> p, std::optional<double> from,
                                          std::optional<double> to) {
    auto id = parse_language_id(locale);
    EXPECT_TRUE(id) << locale;
    auto text = format_lithology_share(*id, p, from, to);
    EXPECT_TRUE(text) << locale << ": " << text.error().message();
    return text ? *text : std::optional<std::string>("<failed>");
  }
};

TEST_F(ShareFormat, AcrossLocales) {
  struct Case {
    const char* locale;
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
      {"de", 1234.5, none, none, "1.234,5 %"},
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
      {"ar-EG", 12.5, none, none, "\u0661\u0662\u066b\u0665 %"},         // Arabic-Indic digits
      {"en-u-nu-arab", 12.5, none, none, "\u0661\u0662\u066b\u0665 %"},  // the numbering-system keyword
      {"en-u-nu-xyzzy", 1234.5, none, none, "1,234.5 %"},                // unknown system: the locale's digits
      {"en-US-u-ca-gregory", 1234.5, none, none, "1,234.5 %"},           // other keywords play no part
      {"xx", 1234.5, none, none, "1,234.5 %"},                           // no locale data: root symbols
      {"und", 1234.5, none, none, "1,234.5 %"},
      {"de-AT", 1234.5, none, none, "1\u00a0234,5 %"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + c.text);
    EXPECT_EQ(share(c.locale, c.percentage, c.from, c.to), std::optional<std::string>(c.text));
  }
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

}  // namespace
}  // namespace tvk::datastore
