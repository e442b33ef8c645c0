/*
 * Checks the exact wording of the text form, field by field, and how spans and long inputs are cut
 * at character boundaries. One test gets its error from parse_las; the others build theirs by
 * hand, so they can hold spans that lie outside the input.
 */
#include "las_reader/las_error.h"

#include <gtest/gtest.h>

#include "las_reader/las_reader.h"

namespace tvk::las {
namespace {

TEST(LasErrorText, ShowsEveryFieldWithEscapes) {
  // The length is given because the text holds a zero byte, at which a plain C string would end.
  // Its 15 bytes count the accented letter as two.
  const LasError e{
      std::string("~V\t\"q\"\\\r\n\0\x1b\u00E9\x7f\xff", 15), {3, 2}, "Invalid LAS flag", LasErrorKind::other()};
  EXPECT_EQ(to_string(e),
            "LasError { input: \"~V\\t\\\"q\\\"\\\\\\r\\n\\0\\u{1b}\u00E9\\u{7f}\\x{ff}\", "
            "span: { offset: 3, length: 2 }, label: Some(\"Invalid LAS flag\"), kind: Other }");
}

TEST(LasErrorText, ShowsEachKind) {
  LasError e{"x", {0, 1}, std::nullopt, LasErrorKind::parse_float_error(FloatErrorReason::Invalid)};
  EXPECT_EQ(
      to_string(e),
      "LasError { input: \"x\", span: { offset: 0, length: 1 }, label: None, kind: ParseFloatError(invalid text) }");
  e.kind = LasErrorKind::parse_float_error(FloatErrorReason::Empty);
  EXPECT_NE(to_string(e).find("kind: ParseFloatError(empty text) }"), std::string::npos);
  e.kind = LasErrorKind{LasErrorKind::Case::Context, {}, "while \"reading\""};
  EXPECT_NE(to_string(e).find("kind: Context(\"while \\\"reading\\\"\") }"), std::string::npos);
  e.kind = LasErrorKind::verification_error();
  EXPECT_NE(to_string(e).find("kind: VerificationError }"), std::string::npos);
}

TEST(LasErrorText, NamesTheMissingNullLine) {
  // COMP and the required lines after it are missing too, but NULL is checked earlier. The span is
  // the title of the well section: 30 bytes come before its tilde, so Well starts at 31.
  const std::string text =
      "~V\nVERS. 2.0 : v\nWRAP. NO : w\n~Well\nSTRT.M 0 : s\nSTOP.M 1 : s\nSTEP.M 1 : s\n~C\nDEPT.M : d\n~A\n0\n1\n";
  auto r = parse_las(text);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(to_string(r.error()),
            "LasError { input: \"~V\\nVERS. 2.0 : v\\nWRAP. NO : w\\n~Well\\nSTRT.M 0 : s\\nSTOP.M 1 : s\\nSTEP.M 1 : "
            "s\\n~C\\nDEPT.M : d\\n~A\\n0\\n1\\n\", span: { offset: 31, length: 4 }, label: Some(\"Null mnemonic not "
            "found\"), kind: Other }");
  EXPECT_EQ(r.error().span_text(), "Well");
}

// The text form goes into statuses and log events: a large input is cut, never in a character.
TEST(LasErrorText, ShowsAtMostTwoKibibytesOfTheInput) {
  struct Case {
    std::string input;
    std::string shown;
    bool cut;
  };
  const std::string kib2(kShownInputBytes, 'a');
  // At the limit nothing is cut; one byte more is. In the third case the two-byte letter fills
  // bytes 2047 and 2048, so it is left out whole.
  const Case cases[] = {
      {kib2, kib2, false},
      {kib2 + "b", kib2, true},
      {std::string(kShownInputBytes - 1, 'a') + "\u00E9z", std::string(kShownInputBytes - 1, 'a'), true},
  };
  for (const auto& c : cases) {
    const LasError e{c.input, {0, 1}, std::nullopt, LasErrorKind::other()};
    const std::string expected =
        "LasError { input: \"" + c.shown + "\"" + (c.cut ? "\u2026" : "") + ", span: { offset: 0, length: 1 }";
    EXPECT_EQ(to_string(e).substr(0, expected.size()), expected) << c.input.size();
  }
}

TEST(LasErrorSpanText, ClampsToTheInputAndToCharacters) {
  LasError e{"", {0, 1}, "Required version flag not found", LasErrorKind::other()};
  EXPECT_EQ(e.span_text(), "");
  e.input = "a\u00E9b";  // 'a', two bytes, 'b'
  e.span = {2, 1};       // starts inside the two-byte character
  EXPECT_EQ(e.span_text(), "\u00E9");
  e.span = {0, 2};  // ends inside it
  EXPECT_EQ(e.span_text(), "a\u00E9");
  e.span = {3, 99};
  EXPECT_EQ(e.span_text(), "b");
  // The offset clamps to the input's 4 bytes, which leaves a length of 0 even for the largest
  // value.
  e.span = {99, std::numeric_limits<std::uint64_t>::max()};
  EXPECT_EQ(e.span_text(), "");
}

}  // namespace
}  // namespace tvk::las
