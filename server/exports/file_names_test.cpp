/*
 * Checks the naming rules with tables of inputs and expected results. The tests of UniqueNames and
 * FolderNames keep one object through all their cases, so there the order of the cases is part of
 * the expectation.
 */
#include "server/exports/file_names.h"

#include <gtest/gtest.h>

namespace tvk::exports {
namespace {

TEST(SanitizeFileName, KeepsTheAllowedSignsAndReplacesEveryOtherCharacterByOneUnderscore) {
  struct Case {
    // Some literals below are split after a hex escape, because the escape would otherwise take in
    // a following hex digit: "\xAC5" is one escape, not a byte and a "5".
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"B1", "B1"},
      {"AZaz09+-.@[]_", "AZaz09+-.@[]_"},
      {"a/b", "a_b"},
      {"a\\b", "a_b"},
      {"B 1", "B_1"},
      {"..", ".."},
      {"B\xC3\xA4r", "B_r"},  // ä: two bytes, one character
      {"\xE2\x82\xAC"
       "5",
       "_5"},                     // €: three bytes
      {"\xF0\x9F\x98\x80", "_"},  // an emoji: four bytes
      {"a\tb\nc:d*e?f|g\"h<i>j", "a_b_c_d_e_f_g_h_i_j"},
      {"\xFF"
       "x",
       "_x"},         // not UTF-8: one byte, one character
      {"\xC3", "_"},  // a sequence cut short at the end
      {"\xC3"
       "A",
       "_A"},  // a lead byte without its continuation
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.in), c.out) << c.in;
}

TEST(SanitizeFileName, ReturnsAnAllowedTextItselfWithoutACopy) {
  // 100 characters lie on the heap, so an unchanged data pointer proves that the buffer was moved
  // through.
  std::string text(100, 'a');
  const char* data = text.data();
  std::string out = sanitize_file_name(std::move(text));
  EXPECT_EQ(out.data(), data);
}

TEST(SafeNamePart, EmptyOrOnlyDotsBecomesAnUnderscore) {
  struct Case {
    std::string in, out;
  } cases[] = {{"", "_"},        {".", "_"},   {"..", "_"},    {"...", "_"},   {"/", "_"},
               {"../x", ".._x"}, {".a", ".a"}, {"a..", "a.."}, {"B 1", "B_1"}, {"\xC3\xA4", "_"}};
  for (const auto& c : cases) EXPECT_EQ(safe_name_part(c.in), c.out) << c.in;
}

TEST(UniqueNames, CountsRepeatsAndExtendsAnExtendedNameThatIsTakenAgain) {
  UniqueNames names;
  std::vector<std::string> got;
  // The fourth call asks for a name the second call produced, so it becomes "a/strat-2-2". The
  // last finds that count at 2 and gets "a/strat-2-3".
  for (const char* n : {"a/strat", "a/strat", "a/strat", "a/strat-2", "a/litho", "a/strat-2"}) {
    got.push_back(names.claim(n));
  }
  EXPECT_EQ(got,
            (std::vector<std::string>{"a/strat", "a/strat-2", "a/strat-3", "a/strat-2-2", "a/litho", "a/strat-2-3"}));
}

TEST(FolderNames, OneFolderPerNameAndNumberedFoldersForNamesWhoseSafeFormsMeet) {
  FolderNames folders;
  // "B_1-2" is already safe but was given to "B/1", hence "B_1-2-2". "B\\1" is the third name to
  // become "B_1".
  std::vector<std::pair<std::string, std::string>> cases = {
      {"B 1", "B_1"}, {"B/1", "B_1-2"}, {"B 1", "B_1"},   {"B_1-2", "B_1-2-2"}, {"B\\1", "B_1-3"},
      {"..", "_"},    {"", "_-2"},      {"B/1", "B_1-2"}, {"B2", "B2"},
  };
  for (const auto& [name, folder] : cases) EXPECT_EQ(folders.folder_of(name), folder) << name;
}

}  // namespace
}  // namespace tvk::exports
