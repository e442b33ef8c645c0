/*
 * Runs LAS texts through the real grammar and then las_document_from_parsed, so the tests cover
 * the two steps together. They check the converted entries and default settings, the joining of
 * other lines, and which invalid line is reported.
 */
#include <gtest/gtest.h>

#include "las_reader/parser.h"
#include "las_writer/las_writer.h"

namespace tvk::las {
namespace {

// The result views the caller's text, which has to live until the conversion has copied it.
ParsedLas grammar(std::string_view text) {
  auto r = parse_las_grammar(text);
  EXPECT_TRUE(r.has_value()) << text;
  return r ? std::move(r).value() : ParsedLas{};
}

TEST(LasDocumentFromParsed, TakesOverWellCurveAndParameterLines) {
  // Mixes known mnemonics in odd case with custom ones: "dept" must become "DEPTH" while "gr" and
  // "Operator" stay as written. The curve number 1 is read off the description and does not appear
  // in the entry.
  const std::string text =
      "~W\nstrt.M 0 : Start\nUWI. 12/34 :\nOperator .  ACME Ltd. : who\n"
      "~C\ndept.m : 1 depth\nTime.S : t\nindex. : i\ngr .GAPI : Gamma\n"
      "~P\nbht.degC 35.5 : temp\n";
  auto doc = las_document_from_parsed(grammar(text));
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  EXPECT_EQ(doc->well,
            (std::vector<LasEntry>{
                {"STRT", "M", "0", "Start"}, {"UWI", "", "12/34", ""}, {"Operator", "", "ACME Ltd.", "who"}}));
  EXPECT_EQ(
      doc->curves,
      (std::vector<LasEntry>{
          {"DEPTH", "m", "", "depth"}, {"TIME", "S", "", "t"}, {"INDEX", "", "", "i"}, {"gr", "GAPI", "", "Gamma"}}));
  EXPECT_EQ(doc->parameters, (std::vector<LasEntry>{{"bht", "degC", "35.5", "temp"}}));
  EXPECT_EQ(doc->precision, std::nullopt);
  EXPECT_TRUE(doc->write_column_titles && doc->validate_before_write && doc->fill_missing_well_entries);
  EXPECT_EQ(doc->other, std::nullopt);
}

TEST(LasDocumentFromParsed, JoinsTrimmedOtherLines) {
  struct Case {
    std::string body;
    std::optional<std::string> other;
  };
  // " \n " splits into two pieces that trim to nothing, so only the joining line break is left.
  // Three blanks, or a comment alone, leave one empty piece and therefore no other text.
  const Case cases[] = {
      {"  first  \n\tsecond\u00A0\n", std::string("first\nsecond\n")},  // the body's final LF gives an empty piece
      {"   ", std::nullopt},
      {" \n ", std::string("\n")},
      {"# only a comment\n", std::nullopt},
  };
  for (const Case& c : cases) {
    // The joined text is a temporary that lives to the end of this statement, long enough because
    // the document owns its strings.
    auto doc = las_document_from_parsed(grammar("~O\n" + c.body + "~A\n1\n"));
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(doc->other, c.other) << c.body;
  }
}

TEST(LasDocumentFromParsed, RefusesTheFirstInvalidLine) {
  // A unit cannot hold a space once read, but a description read without its ':' can hold a TAB,
  // and a parameter mnemonic can hold a space.
  auto bad_description = las_document_from_parsed(grammar("~W\nSTRT.M 0 : a\tb\n~P\nA B. 1 : x\n"));
  ASSERT_FALSE(bad_description.has_value());
  const auto& e = std::get<LasWriteError::InvalidEntry>(bad_description.error().value).error;
  EXPECT_EQ(e.field, EntryField::Description);
  EXPECT_EQ(e.value.name, "description in STRT");

  // With the well line now valid, the same parameter line is reached and its space is refused.
  auto bad_parameter = las_document_from_parsed(grammar("~W\nSTRT.M 0 : a\n~P\nA B. 1 : x\n"));
  ASSERT_FALSE(bad_parameter.has_value());
  EXPECT_EQ(std::get<LasWriteError::InvalidEntry>(bad_parameter.error().value).error.value.name, "mnemonic in A B");
}

}  // namespace
}  // namespace tvk::las
