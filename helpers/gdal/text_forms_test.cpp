#include "helpers/gdal/text_forms.h"

#include <gtest/gtest.h>

namespace tvk::gdal {
namespace {

TEST(TextForms, QuotedFormEscapesQuotesBackslashesAndControls) {
  const std::pair<std::string, std::string> cases[] = {
      {"/tmp/proj", R"("/tmp/proj")"},
      {R"(C:\proj "data")", R"("C:\\proj \"data\"")"},
      {"a\nb\tc\rd", R"("a\nb\tc\rd")"},
      {std::string("nul\0x", 5), R"("nul\0x")"},
      {"esc\x1b del\x7f", R"("esc\u{1b} del\u{7f}")"},
      {"Zürich ümlaut", "\"Zürich ümlaut\""},
      {"bad\xff", R"("bad\xff")"},
      {"", R"("")"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(quoted_form(in), out) << in;
}

TEST(TextForms, Utf8CheckAndLossyDecoding) {
  EXPECT_TRUE(is_valid_utf8("Zürich €"));
  EXPECT_FALSE(is_valid_utf8("\xc3"));          // cut short
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // a surrogate
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // overlong
  EXPECT_EQ(utf8_lossy("ok"), "ok");
  EXPECT_EQ(utf8_lossy("a\xff"
                       "b"),
            "a\uFFFD"
            "b");
  // One replacement per maximal invalid prefix: E2 82 is one, the lone 80 another.
  EXPECT_EQ(utf8_lossy("\xe2\x82"
                       "x\x80"),
            "\uFFFDx\uFFFD");
}

TEST(TextForms, BlankMeansOnlyUnicodeWhiteSpace) {
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \t\r\n\u00a0\u2003\u3000"));
  EXPECT_FALSE(is_blank(" x "));
  EXPECT_FALSE(is_blank("\u200b"));  // zero width space is not White_Space
}

}  // namespace
}  // namespace tvk::gdal
