#include "helpers/log/utf8.h"

#include <gtest/gtest.h>

namespace tvk {
namespace {

TEST(Utf8, InvalidBytesBecomeReplacementCharacters) {
  const std::string r = "\xef\xbf\xbd";
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"B\xc3\xa4r \xf0\x9f\x98\x80", "B\xc3\xa4r \xf0\x9f\x98\x80"},  // two- and four-byte sequences
      {"a\xff"
       "b",
       "a" + r + "b"},
      {"cut \xc3", "cut " + r},
      {"\xc0\xaf", r + r},                  // overlong
      {"\xed\xa0\x80", r + r + r},          // a surrogate
      {"\xf4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
    EXPECT_EQ(replace_invalid_utf8(c.in), c.out);
  }
}

// Long ASCII runs are skipped eight bytes at a time: the first bad byte must still be found
// wherever it falls in or after such a run.
TEST(Utf8, FirstInvalidByteAfterLongAsciiRuns) {
  const std::string eight = "abcdefgh";
  struct Case {
    std::string in;
    std::optional<std::size_t> at;
  };
  const Case cases[] = {
      {eight + eight + "x", std::nullopt},
      {eight + "\xff", 8},
      {eight + "abc\x80" + eight, 11},
      {eight + "\xc3\xa4" + eight + "\xc3", 18},  // a valid sequence between runs, then a cut one
      {eight + "\xc3\xa4" + eight + eight, std::nullopt},
      {"\xe2\x82\xac" + eight + eight + "\xed\xa0\x80", 19},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(first_invalid_utf8(c.in), c.at);
  }
}

}  // namespace
}  // namespace tvk
