#include "las_reader/text.h"

#include <gtest/gtest.h>

namespace tvk::las {
namespace {

TEST(Trim, RemovesUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  a b  ", "a b"},
      {"\u00A0x\u0085", "x"},
      {"\u3000\u2009x\u202F\u205F\u1680", "x"},
      {"\u2028x\u2029", "x"},
      {"\u200Bx", "\u200Bx"},  // ZERO WIDTH SPACE is not White_Space
      {"x\u00A0y", "x\u00A0y"},
  };
  for (const Case& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(Trim, StaysInsideTheTextItWasGiven) {
  const std::string_view text = "  value \u00A0";
  const std::string_view t = trim(text);
  EXPECT_EQ(t.data(), text.data() + 2);
  EXPECT_EQ(t, "value");
  // A lone continuation byte at the start is not white space, however the end looks.
  EXPECT_EQ(trim("\xA0"), "\xA0");
}

TEST(CharBoundary, MovesPastContinuationBytes) {
  const std::string_view text = "a\u00E9b";  // a, two bytes, b
  EXPECT_EQ(char_boundary_at_or_after(text, 1), 1u);
  EXPECT_EQ(char_boundary_at_or_after(text, 2), 3u);
  EXPECT_EQ(char_boundary_at_or_after(text, 9), text.size());
  EXPECT_EQ(count_chars(text), 3u);
}

}  // namespace
}  // namespace tvk::las
