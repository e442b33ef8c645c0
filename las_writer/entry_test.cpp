/*
 * Checks which header entries validate_las_entry accepts, and for refused ones the field,
 * character, offset and full message text. new_las_entry is then tested for returning the same
 * verdict together with the entry or the error.
 */
#include "las_writer/entry.h"

#include <gtest/gtest.h>

namespace tvk::las {
namespace {

TEST(ValidateLasEntry, AcceptsWhatTheRulesAllow) {
  const LasEntry accepted[] = {
      {"", "", "", ""},
      {"GR", "GAPI", "", "Gamma ray"},
      {"DT", "US/F", "", ""},
      {"PHI", "%", "", ""},
      {"T2", "m3", "", ""},
      {"WELL", "", "A: B. C", "name. with dots"},
      {"N\u00A0B", "\u00B5s", "Z\u00FCrich", "\u00FCber"},
  };
  for (const LasEntry& e : accepted) EXPECT_FALSE(validate_las_entry(e).has_value()) << e.mnemonic;
}

TEST(ValidateLasEntry, ReportsTheFirstRefusedCharacter) {
  // One refused entry and the error expected for it. The row with "A:B" and "x y" breaks two rules
  // and must report the mnemonic, which is checked first. The NUL row builds its string with an
  // explicit length, because a plain literal would end at the NUL and be empty.
  struct Case {
    LasEntry entry;
    EntryField field;
    char32_t found;
    std::size_t at;
    std::string message;
  };
  // clang-format off
  const Case cases[] = {
      {{"ST RT", "", "", ""}, EntryField::Mnemonic, U' ', 2,
       "Invalid mnemonic (may not contain spaces, dots or colons, may not contain ASCII control characters, found ' '): ST RT"},
      {{"DEPT.", "", "", ""}, EntryField::Mnemonic, U'.', 4,
       "Invalid mnemonic (may not contain spaces, dots or colons, may not contain ASCII control characters, found '.'): DEPT."},
      {{"A:B", "x y", "", ""}, EntryField::Mnemonic, U':', 1,
       "Invalid mnemonic (may not contain spaces, dots or colons, may not contain ASCII control characters, found ':'): A:B"},
      {{"GR", "G API", "", ""}, EntryField::Unit, U' ', 1,
       "Invalid unit (may not contain spaces or colons, may not contain ASCII control characters, found ' '): G API"},
      {{"GR", "a:b", "", ""}, EntryField::Unit, U':', 1,
       "Invalid unit (may not contain spaces or colons, may not contain ASCII control characters, found ':'): a:b"},
      {{"GR", "", "1\t2", ""}, EntryField::Data, U'\t', 1,
       "Invalid data (can contain all graphical characters, may not contain ASCII control characters, found '\\t'): 1\t2"},
      {{"GR", "", "", "a:b"}, EntryField::Description, U':', 1,
       "Invalid description (may not contain colons, may not contain ASCII control characters, found ':'): a:b"},
      {{"GR", "", "", "x\ny"}, EntryField::Description, U'\n', 1,
       "Invalid description (may not contain colons, may not contain ASCII control characters, found '\\n'): x\ny"},
      {{"GR", "", "\x1b", ""}, EntryField::Data, 0x1b, 0,
       "Invalid data (can contain all graphical characters, may not contain ASCII control characters, found '\\u{1b}'): \x1b"},
      {{"GR", "\x7f", "", ""}, EntryField::Unit, 0x7f, 0,
       "Invalid unit (may not contain spaces or colons, may not contain ASCII control characters, found '\\u{7f}'): \x7f"},
      {{"GR", "", std::string("\0", 1), ""}, EntryField::Data, 0, 0,
       "Invalid data (can contain all graphical characters, may not contain ASCII control characters, found '\\0'): " +
           std::string(1, '\0')},
      {{"GR", "", "\r", ""}, EntryField::Data, U'\r', 0,
       "Invalid data (can contain all graphical characters, may not contain ASCII control characters, found '\\r'): \r"},
  };
  // clang-format on
  for (const Case& c : cases) {
    const auto e = validate_las_entry(c.entry);
    // Guards the dereferences of e below and ends the test if the entry was accepted.
    ASSERT_TRUE(e.has_value()) << c.message;
    EXPECT_EQ(e->field, c.field) << c.message;
    EXPECT_EQ(e->found, c.found) << c.message;
    EXPECT_EQ(e->at.offset, c.at) << c.message;
    EXPECT_EQ(e->at.length, 1u);
    EXPECT_EQ(e->message(), c.message);
  }
}

TEST(ValidateLasEntry, NamesTheValueAfterFieldAndMnemonic) {
  // The space in "m s" is at offset 1, which the debug string repeats as the span. The value's
  // name joins field and mnemonic, so a report can be traced to its header line.
  const auto e = validate_las_entry({"STRT", "m s", "", ""});
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->value.name, "unit in STRT");
  EXPECT_EQ(e->value.text, "m s");
  EXPECT_EQ(
      e->debug_string(),
      "EntryValidationError { field: Unit, value: \"m s\" (unit in STRT), found: ' ', at: { offset: 1, length: 1 } }");
  EXPECT_EQ(display_name(EntryField::Description), "description");
}

TEST(NewLasEntry, CopiesValidTextsAndRefusesInvalidOnes) {
  auto ok = new_las_entry("GR", "GAPI", "", "Gamma");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, (LasEntry{"GR", "GAPI", "", "Gamma"}));
  // The error must come out of new_las_entry unchanged, with the refused mnemonic still used to
  // name the value.
  auto bad = new_las_entry("G R", "x", "", "");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().field, EntryField::Mnemonic);
  EXPECT_EQ(bad.error().value.name, "mnemonic in G R");
}

}  // namespace
}  // namespace tvk::las
