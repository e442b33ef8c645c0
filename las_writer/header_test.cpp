/*
 * Checks the header writer through its text output, from whole sections byte for byte down to the
 * mere order of mnemonics. Most tests start from a document with two curves, change one thing, run
 * it through a helper that expects success, and cut the wanted section out of the result. The
 * failing cases call the writer directly, since they need both the error and whatever text was
 * appended before it.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "las_writer/las_writer.h"

namespace tvk::las {
namespace {

// The version section does not depend on the document, so every expected header can begin with
// this text. Its trailing blanks matter: descriptions are padded to the longest one.
const std::string kVersionSection =
    "~VERSION INFORMATION\n"
    "#MNM. DATA : DESCRIPTION                         \n"
    "#---  ----   ------------------------------------\n"
    "VERS. 2.0  : CWLS LOG ASCII STANDARD -VERSION 2.0\n"
    "WRAP. NO   : ONE LINE PER DEPTH SEP              \n";

// Filling stays on by default, so the unit M of DEPT also turns up in the default STRT, STOP and
// STEP.
LasDocument two_curves() {
  LasDocument doc;
  doc.curves = {{"DEPT", "M", "", "Depth"}, {"GR", "API", "", "Gamma"}};
  return doc;
}

std::string header(const LasDocument& doc, IndexRange range = {0, 10.5, 0.5}) {
  std::string out;
  auto r = write_las_header(out, doc, range);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that returns a string. After a failure the partial text is still returned.
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  return out;
}

// The lines of one section (without its title), or none when it is not there.
std::vector<std::string> section_lines(const std::string& text, std::string_view title) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with('~')) {
      // Any title line sets the flag anew, so the next section ends the wanted one. The two '#'
      // lines are kept, which puts the first entry at index 2.
      inside = line == "~" + std::string(title);
    } else if (inside) {
      lines.push_back(line);
    }
  }
  return lines;
}

// The mnemonics of a section's entry lines, in order.
std::vector<std::string> mnemonics(const std::string& text, std::string_view title) {
  std::vector<std::string> out;
  for (const std::string& line : section_lines(text, title)) {
    // Short mnemonics are padded before the dot, so the cut is at whichever comes first: "FLD .  "
    // and "STRT.M" give FLD and STRT.
    if (!line.starts_with('#')) out.push_back(line.substr(0, line.find_first_of(" .")));
  }
  return out;
}

// The widest cell sets each column: -999.25 makes the data seven wide, SERVICE COMPANY the
// description fifteen. The curve section has its own widths and, with no data in it, loses the
// DATA title.
TEST(WriteLasHeader, FilledStandardWellSectionByteForByte) {
  EXPECT_EQ(header(two_curves()), kVersionSection +
                                      "~WELL INFORMATION\n"
                                      "#MNM.UNIT DATA    : DESCRIPTION    \n"
                                      "#--- ---- -------   ---------------\n"
                                      "STRT.M    0       : START DEPTH    \n"
                                      "STOP.M    10.5    : STOP DEPTH     \n"
                                      "STEP.M    0.5     : STEP           \n"
                                      "NULL.     -999.25 : NULL VALUE     \n"
                                      "COMP.             : COMPANY        \n"
                                      "WELL.             : WELL           \n"
                                      "FLD .             : FIELD          \n"
                                      "LOC .             : LOCATION       \n"
                                      "CNTY.             : COUNTY         \n"
                                      "STAT.             : STATE          \n"
                                      "CTRY.             : COUNTRY        \n"
                                      "SRVC.             : SERVICE COMPANY\n"
                                      "DATE.             : DATE           \n"
                                      "UWI .             : UNIQUE WELL ID \n"
                                      "~CURVE INFORMATION\n"
                                      "#MNM.UNIT  : DESCRIPTION\n"
                                      "#--- ----    -----------\n"
                                      "DEPT.M     : Depth      \n"
                                      "GR  .API   : Gamma      \n");
}

// The data column stays seven wide although the range is printed with two decimals, because the
// default NULL still holds -999.25 as plain text.
TEST(WriteLasHeader, PrintsTheRangeWithThePrecision) {
  LasDocument doc = two_curves();
  doc.precision = 2;
  const auto lines = section_lines(header(doc), "WELL INFORMATION");
  // ASSERT, since the lines below index up to 4 and a shorter list would be read out of bounds.
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[2], "STRT.M    0.00    : START DEPTH    ");
  EXPECT_EQ(lines[3], "STOP.M    10.50   : STOP DEPTH     ");
  EXPECT_EQ(lines[4], "STEP.M    0.50    : STEP           ");
}

TEST(WriteLasHeader, WithoutFillingAnEmptyWellHasNoWellSection) {
  LasDocument doc = two_curves();
  doc.fill_missing_well_entries = false;
  const std::string text = header(doc);
  // An empty list leaves out the title as well, so the curve section follows the version section
  // directly.
  EXPECT_TRUE(text.starts_with(kVersionSection + "~CURVE INFORMATION\n")) << text;

  // Without filling only the document's own entries are written, in the standard order.
  doc.well = {{"OPER", "", "x", ""}, {"NULL", "", "-1", ""}, {"STRT", "M", "0", ""}};
  // OPER is first in the document but last here, as it belongs to no standard row.
  EXPECT_EQ(mnemonics(header(doc), "WELL INFORMATION"), (std::vector<std::string>{"STRT", "NULL", "OPER"}));
}

TEST(WriteLasHeader, OrdersWellEntries) {
  struct Case {
    const char* name;
    std::vector<LasEntry> well;
    std::vector<std::string> order;
  };
  // In the API case, API suppresses the UWI default and is then written as that row's companion,
  // followed by LIC; OPER and X keep their document order at the end. In the last case "strt"
  // differs from STRT in its bytes, so the default is written and the document's entry is treated
  // as a nonstandard one.
  const Case cases[] = {
      {"own STRT in place of the computed one",
       {{"STRT", "FT", "5", "own"}},
       {"STRT", "STOP", "STEP", "NULL", "COMP", "WELL", "FLD", "LOC", "CNTY", "STAT", "CTRY", "SRVC", "DATE", "UWI"}},
      {"two NULL entries: the first only",
       {{"NULL", "", "-1", "first"}, {"NULL", "", "-2", "second"}},
       {"STRT", "STOP", "STEP", "NULL", "COMP", "WELL", "FLD", "LOC", "CNTY", "STAT", "CTRY", "SRVC", "DATE", "UWI"}},
      {"PROV stands for CNTY, STAT and CTRY",
       {{"PROV", "", "Bern", ""}},
       {"STRT", "STOP", "STEP", "NULL", "COMP", "WELL", "FLD", "LOC", "PROV", "SRVC", "DATE", "UWI"}},
      {"API stands for UWI, LIC follows it, others come last",
       {{"OPER", "", "o", ""}, {"LIC", "", "l", ""}, {"API", "", "a", ""}, {"X", "", "", ""}},
       {"STRT", "STOP", "STEP", "NULL", "COMP", "WELL", "FLD", "LOC", "CNTY", "STAT", "CTRY", "SRVC", "DATE", "API",
        "LIC", "OPER", "X"}},
      {"comparisons are exact",
       {{"strt", "", "1", ""}},
       {"STRT", "STOP", "STEP", "NULL", "COMP", "WELL", "FLD", "LOC", "CNTY", "STAT", "CTRY", "SRVC", "DATE", "UWI",
        "strt"}},
  };
  for (const Case& c : cases) {
    LasDocument doc = two_curves();
    doc.well = c.well;
    const std::string text = header(doc);
    EXPECT_EQ(mnemonics(text, "WELL INFORMATION"), c.order) << c.name;
  }

  // The mnemonics alone can't show which of two entries was written, so here the data and
  // descriptions are compared too.
  LasDocument own = two_curves();
  own.well = {{"STRT", "FT", "5", "own"}, {"NULL", "", "-1", "first"}, {"NULL", "", "-2", "second"}};
  const auto lines = section_lines(header(own), "WELL INFORMATION");
  // With -999.25 gone the data column shrinks to four, the width of its title and of the stop
  // value 10.5.
  EXPECT_EQ(lines[2], "STRT.FT   5    : own            ");
  // Index 5 is two '#' lines plus STRT, STOP and STEP; the data -1 proves that the first NULL won.
  EXPECT_EQ(lines[5], "NULL.     -1   : first          ");
}

// A column that is empty in every entry loses its title and underline, but the mnemonic column
// keeps at least the four places of "#MNM", so D is followed by three blanks.
TEST(WriteLasHeader, EmptyColumnsAndShortMnemonics) {
  LasDocument doc;
  doc.fill_missing_well_entries = false;
  doc.curves = {{"D", "", "", "depth"}, {"G", "", "", ""}};
  doc.parameters = {{"A", "", "1", ""}, {"BB", "", "22", ""}};
  const std::string text = header(doc);
  EXPECT_EQ(section_lines(text, "CURVE INFORMATION"),
            (std::vector<std::string>{"#MNM.  : DESCRIPTION", "#---     -----------", "D   .  : depth      ",
                                      "G   .  :            "}));
  EXPECT_EQ(section_lines(text, "PARAMETER INFORMATION"),
            (std::vector<std::string>{"#MNM. DATA : ", "#---  ----   ", "A   . 1    : ", "BB  . 22   : "}));
}

// The city name has six characters but seven bytes in UTF-8, so the column is seven wide. Padding
// then counts characters: the name gets one blank to fill up and one as separator, while the
// single letter a gets six and one.
TEST(WriteLasHeader, WidthsCountBytesAndFillingCountsCharacters) {
  LasDocument doc = two_curves();
  doc.fill_missing_well_entries = false;
  doc.parameters = {{"CITY", "", "Z\u00FCrich", ""}, {"X", "", "a", ""}};
  EXPECT_EQ(
      section_lines(header(doc), "PARAMETER INFORMATION"),
      (std::vector<std::string>{"#MNM. DATA    : ", "#---  -------   ", "CITY. Z\u00FCrich  : ", "X   . a       : "}));
}

TEST(WriteLasHeader, OtherSection) {
  LasDocument doc = two_curves();
  doc.fill_missing_well_entries = false;
  // Trimming works on the text as a whole and also removes the no-break space at the end; the
  // indent of the second line is inside the text and stays.
  doc.other = " \n line one\n  line two \u00A0\n";
  EXPECT_TRUE(header(doc).ends_with("~OTHER INFORMATION\nline one\n  line two\n"));
  // Blank text is still a present value, unlike nullopt below, which drops the section with its
  // title.
  doc.other = " \t ";
  EXPECT_TRUE(header(doc).ends_with("~OTHER INFORMATION\n\n"));
  doc.other = std::nullopt;
  EXPECT_EQ(header(doc).find("~OTHER"), std::string::npos);
  EXPECT_EQ(header(doc).find("~PARAMETER"), std::string::npos);
}

TEST(WriteLasHeader, RefusesWithoutCurvesBeforeWriting) {
  LasDocument doc;
  // Text put in beforehand shows that the refusal neither appends to nor clears the caller's
  // string.
  std::string out = "kept";
  auto r = write_las_header(out, doc, {0, 1, 1});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(std::holds_alternative<LasWriteError::NoCurves>(r.error().value));
  EXPECT_EQ(out, "kept");
}

TEST(WriteLasHeader, InvalidEntryStopsAtItsSection) {
  LasDocument doc = two_curves();
  doc.fill_missing_well_entries = false;
  // The second NULL has a colon in its description, which the rules refuse, yet causes no error:
  // only entries chosen for writing are checked, and the first NULL takes the place.
  doc.well = {{"NULL", "", "-999.25", ""}, {"NULL", "", "", "ignored: never written"}};
  doc.curves.push_back({"BAD CURVE", "", "", ""});
  std::string out;
  auto r = write_las_header(out, doc, {0, 1, 1});
  ASSERT_FALSE(r.has_value());
  const auto* invalid = std::get_if<LasWriteError::InvalidEntry>(&r.error().value);
  ASSERT_NE(invalid, nullptr);
  // The error carries the whole field text, not just the refused blank.
  EXPECT_EQ(invalid->error.value.text, "BAD CURVE");
  EXPECT_TRUE(out.starts_with(kVersionSection + "~WELL INFORMATION\n"));
  // The failing section leaves not even its title behind, while the two sections before it are
  // complete.
  EXPECT_EQ(out.find("~CURVE"), std::string::npos);

  // Defaults are checked like the document's entries: a curve unit with a space reaches STRT.
  LasDocument spaced = two_curves();
  // The well section comes before the curve section, so the bad unit is reported for the default
  // STRT and not for DEPT, and only the version section has been written by then.
  spaced.curves[0].unit = "m m";
  std::string out2;
  auto r2 = write_las_header(out2, spaced, {0, 1, 1});
  ASSERT_FALSE(r2.has_value());
  EXPECT_EQ(std::get<LasWriteError::InvalidEntry>(r2.error().value).error.value.name, "unit in STRT");
  EXPECT_EQ(out2, kVersionSection);
}

TEST(WriteLasSection, NothingForAnEmptyList) {
  std::string out;
  // Called directly, since an empty list must count as success and not as an error.
  ASSERT_TRUE(write_las_section(out, "ANY", std::span<const LasEntry>{}).has_value());
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace tvk::las
