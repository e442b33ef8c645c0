/*
 * Feeds whole LAS texts to the reader and checks what comes out. Many cases start from one small
 * valid log and change a part of it, then compare the label, kind and span of the resulting error.
 * Spans are mostly searched for in the changed text rather than counted by hand. The tests for
 * number lookup and number syntax work below parse_las, on the grammar's document or on the number
 * function itself.
 */
#include "las_reader/las_reader.h"

#include "las_reader/parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace tvk::las {
namespace {

using Kind = LasErrorKind::Case;

// A small log that passes every check; the tests change one part of it.
struct Sample {
  // The version section comes first because the checks demand it; text() joins the parts in field
  // order, and a test can swap, drop or reorder them. The DEPT curve in metres fits the M units of
  // STRT and STOP.
  std::string version = "~V\nVERS. 2.0 : CWLS\nWRAP. NO : one line\n";
  std::string well =
      "~W\nSTRT.M 0 : start\nSTOP.M 1 : stop\nSTEP.M 0.5 : step\nNULL. -999.25 : null\nCOMP. c : c\n"
      "WELL. w : w\nFLD. f : f\nLOC. l : l\nSRVC. s : s\n";
  std::string curves = "~C\nDEPT.M : 1 depth\nGR.API : gamma\n";
  std::string data = "~A\n0 1\n0.5 -999.25\n1 3\n";

  std::string text() const { return version + well + curves + data; }
};

// Changes the first occurrence only. A snippet that is not found fails the test but returns the
// text as it was, so a typo in a case can't pass unnoticed.
std::string replace(std::string s, std::string_view from, std::string_view to) {
  const std::size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? s : s.replace(at, from.size(), to);
}

// Where an expected span lies: the whole text, a fixed span, or the n-th occurrence of a snippet.
struct Where {
  enum { Whole, Fixed, Snippet } how = Fixed;
  ByteSpan fixed{};
  std::string_view snippet{};
  int occurrence = 0;  // 0 = first

  static Where whole() { return {Whole}; }
  static Where at(std::uint64_t offset, std::uint64_t length) { return {Fixed, {offset, length}}; }
  static Where of(std::string_view s, int occurrence = 0) { return {Snippet, {}, s, occurrence}; }

  ByteSpan in(const std::string& text) const {
    if (how == Whole) return {0, text.size()};
    if (how == Fixed) return fixed;
    std::size_t at = text.find(snippet);
    for (int i = 0; i < occurrence; ++i) at = text.find(snippet, at + 1);
    EXPECT_NE(at, std::string::npos) << snippet;
    return {at, snippet.size()};
  }
};

struct RefusalCase {
  const char* name;
  std::string text;
  std::string_view label;
  Kind kind;
  Where where;
};

std::vector<RefusalCase> refusal_cases() {
  const Sample s;
  // STOP, STEP, NULL and the rest are all absent; the error must name STOP, the first of them in
  // check order.
  const std::string missing_all_but_strt = "~W\nSTRT.M 0 : start\n";
  // The W after the tilde, at version size + 1. It holds as long as a case leaves the version part
  // alone and the well section follows it directly.
  const Where well_title = Where::at(s.version.size() + 1, 1);
  // Offsets given as sums walk through the well section: 3 bytes for the title line, then 9 for
  // "STRT.M   " put the empty STRT value just before its colon. For the missing STOP unit, 3 for
  // the title line, 17 for the STRT line and 5 for "STOP." lead to the spot after the dot. A row's
  // span keeps the CR of a CR LF break, while a curve line's leaves out the blanks around it. In
  // the last case the version section is missing too, yet the grammar's failure is reported,
  // because the checks run after it.
  return {
      {"empty text", "", "Required version flag not found", Kind::Other, Where::at(0, 1)},
      {"comments only", "# a\n", "Required version flag not found", Kind::Other, Where::at(0, 1)},
      {"well first", s.well + s.version + s.curves + s.data, "Required version flag not found", Kind::Other,
       Where::at(0, 1)},
      {"no VERS", replace(s.text(), "VERS. 2.0 : CWLS\n", ""), "Version Mnemonic not found", Kind::Other,
       Where::at(1, 1)},
      {"VERS 3.0", replace(s.text(), "VERS. 2.0", "VERS. 3.0"), "Expected Las VERSION 2.00", Kind::VerificationError,
       Where::of("3.0")},
      {"VERS 02.0", replace(s.text(), "VERS. 2.0", "VERS. 02.0"), "Expected Las VERSION 2.00", Kind::VerificationError,
       Where::of("02.0")},
      {"VERS 2", replace(s.text(), "VERS. 2.0", "VERS. 2"), "Expected Las VERSION 2.00", Kind::VerificationError,
       Where::of("2")},
      {"no WRAP", replace(replace(s.text(), "~V\n", "~Version\n"), "WRAP. NO : one line\n", ""),
       "Wrap mnemonic not found", Kind::Other, Where::of("Version")},
      {"no ~W", s.version + s.curves + s.data, "Required well information flag not found", Kind::VerificationError,
       Where::whole()},
      {"no ~C", s.version + s.well + s.data, "Required curve information flag not found", Kind::VerificationError,
       Where::whole()},
      {"empty ~C", s.version + s.well + "~Curves\n" + s.data, "First curve needs to be Depth, Time or Index",
       Kind::VerificationError, Where::of("Curves")},
      {"first curve not an index", replace(s.text(), "DEPT.M : 1 depth\n", "  GR.API : x \n"),
       "First curve needs to be Depth, Time or Index", Kind::VerificationError, Where::of("GR.API : x")},
      {"no STRT", replace(s.text(), "STRT.M 0 : start\n", ""), "Start mnemonic not found", Kind::Other, well_title},
      {"only STRT", s.version + missing_all_but_strt + s.curves + s.data, "Stop depth mnemonic not found", Kind::Other,
       well_title},
      {"no STEP", replace(s.text(), "STEP.M 0.5 : step\n", ""), "Step mnemonic not found", Kind::Other, well_title},
      {"no NULL", replace(s.text(), "NULL. -999.25 : null\n", ""), "Null mnemonic not found", Kind::Other, well_title},
      {"no COMP", replace(s.text(), "COMP. c : c\n", ""), "Company mnemonic not found", Kind::Other, well_title},
      {"no WELL", replace(s.text(), "WELL. w : w\n", ""), "Well mnemonic not found", Kind::Other, well_title},
      {"no FLD", replace(s.text(), "FLD. f : f\n", ""), "Field mnemonic not found", Kind::Other, well_title},
      {"no LOC", replace(s.text(), "LOC. l : l\n", ""), "Location mnemonic not found", Kind::Other, well_title},
      {"no SRVC, second ~W", replace(s.text(), "SRVC. s : s\n", "~Well2\n"), "Service company mnemonic not found",
       Kind::Other, well_title},
      {"STRT not a number", replace(s.text(), "STRT.M 0", "STRT.M  abc"), "Expected a floating point number",
       Kind::VerificationError, Where::of("abc")},
      {"STRT empty", replace(s.text(), "STRT.M 0 :", "STRT.M   :"), "Expected a floating point number",
       Kind::VerificationError, Where::at(s.version.size() + 3 + 9, 0)},
      {"STEP with unit text", replace(s.text(), "STEP.M 0.5", "STEP.M 0.5 m"), "Expected a floating point number",
       Kind::VerificationError, Where::of("0.5 m")},
      {"NULL 1.#INF0", replace(s.text(), "NULL. -999.25", "NULL. 1.#INF0"), "Expected a floating point number",
       Kind::VerificationError, Where::of("1.#INF0")},
      {"depth in lower-case m", replace(s.text(), "STRT.M", "STRT.m"), "Expected unit to be M or FT",
       Kind::VerificationError, Where::of("m", 0)},
      {"depth without unit", replace(s.text(), "STOP.M 1", "STOP. 1"), "Expected unit to be M or FT",
       Kind::VerificationError, Where::at(s.version.size() + 3 + 17 + 5, 0)},
      {"time in MS", replace(replace(s.text(), "DEPT.M", "TIME.S"), "STRT.M", "STRT.MS"), "Expected unit to be S",
       Kind::VerificationError, Where::of("MS")},
      {"time in metres", replace(s.text(), "DEPT.M", "TIME.S"), "Expected unit to be S", Kind::VerificationError,
       Where::of("M", 0)},
      {"no ~A", s.version + s.well + s.curves, "Required ascii log data flag not found", Kind::VerificationError,
       Where::whole()},
      {"short row", replace(s.text(), "0.5 -999.25\n", "0.5\r\n"),
       "Expected as many values as we have Curve Parameters", Kind::VerificationError, Where::of("0.5\r")},
      {"long row", replace(s.text(), "1 3\n", "1 3 4"), "Expected as many values as we have Curve Parameters",
       Kind::VerificationError, Where::of("1 3 4")},
      {"grammar before checks", "~W\n:\n", "Invalid LAS Mnemonic", Kind::Other, Where::at(3, 0)},
  };
}

TEST(ParseLas, RefusesWithMessageKindAndSpan) {
  for (const RefusalCase& c : refusal_cases()) {
    auto r = parse_las(c.text);
    ASSERT_FALSE(r.has_value()) << c.name;
    const LasError& e = r.error();
    EXPECT_EQ(e.label, std::optional<std::string>(c.label)) << c.name;
    EXPECT_EQ(e.kind.kind, c.kind) << c.name << ": " << *e.label;
    EXPECT_EQ(e.span, c.where.in(c.text))
        << c.name << ": " << *e.label << " at " << e.span.offset << "+" << e.span.length;
    EXPECT_EQ(e.input, c.text) << c.name;
  }
}

TEST(ParseLas, AcceptsVariantsOfTheRules) {
  const Sample s;
  // What the rules leave open: text after 2.0 in the version, mnemonics in lower case, F or FT for
  // a depth index, other units for an INDEX curve, NaN and infinity as header numbers, other
  // sections between the required ones and blank lines after the data.
  const std::string accepted[] = {
      s.text(),
      replace(s.text(), "VERS. 2.0 :", "vers.  2.0 beta :"),
      replace(s.text(), "VERS. 2.0 :", "VERS. 2.00 :"),
      replace(replace(s.text(), "STRT.M 0", "STRT.F +0"), "STOP.M 1", "STOP.FT 1.0E0"),
      replace(replace(replace(s.text(), "DEPT.M", "TIME.S"), "STRT.M 0", "STRT.S .0"), "STOP.M", "STOP.S"),
      replace(replace(s.text(), "DEPT.M", "INDEX."), "STRT.M 0", "STRT.whatever 0"),
      replace(s.text(), "NULL. -999.25", "NULL. NaN"),
      replace(s.text(), "STEP.M 0.5", "STEP.M -inf"),
      s.version + s.curves + "~P\nBHT.DEGC 35 : t\n" + s.well + "~O\nnote\n" + s.data,
      s.text() + "  \n\t\n",
      [&] {  // CR LF line breaks throughout
        std::string crlf;
        for (const char c : s.text()) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return crlf;
      }(),
  };
  for (const std::string& text : accepted) {
    auto r = parse_las(text);
    EXPECT_TRUE(r.has_value()) << text << "\n" << (r ? "" : to_string(r.error()));
  }
}

TEST(ParseLas, RegroupsWrappedRows) {
  Sample s;
  s.version = "~V\nVERS. 2.0 : CWLS\nWRAP. yes : wrapped\n";
  s.curves = "~C\nDEPT.M : d\nA. : a\nB. : b\n";
  // Three curves: "1 2" and "3" fill one record, "4 5 6" is one by itself, and the last row leaves
  // a record with one value of three.
  s.data = "~A\n1 2\n3\n4 5 6\n7\n";
  // Kept in a variable because the document's views point into it.
  const std::string text = s.text();
  auto r = parse_las(text);
  ASSERT_TRUE(r.has_value()) << to_string(r.error());
  ASSERT_EQ(r->data.size(), 2u);  // the final '7' does not complete a record
  EXPECT_EQ(r->data[0].values, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(r->data[0].text, "1 2\n3");
  EXPECT_EQ(r->data[1].values, (std::vector<double>{4, 5, 6}));
  EXPECT_EQ(r->data[1].text, "4 5 6");

  // Two values are held and two more arrive for three curves. The span runs over both rows: 3 + 1
  // + 3 = 7 bytes.
  s.data = "~A\n1 2\n3 4\n";
  const std::string overfull = s.text();
  auto e = parse_las(overfull);
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(*e.error().label, "Expected as many values as we have Curive Parameters");
  EXPECT_EQ(e.error().kind.kind, Kind::VerificationError);
  EXPECT_EQ(e.error().span, (ByteSpan{overfull.find("1 2"), 7}));

  // Only YES (any letter case) wraps; 'Y' keeps the rows, which then do not fit the curves.
  s.version = "~V\nVERS. 2.0 : CWLS\nWRAP. Y : wrapped\n";
  s.data = "~A\n1 2\n3\n";
  // A temporary text is enough for a refusal, since the error keeps its own copy.
  auto kept = parse_las(s.text());
  ASSERT_FALSE(kept.has_value());
  EXPECT_EQ(*kept.error().label, "Expected as many values as we have Curve Parameters");
}

TEST(ParseLas, GrammarFailuresKeepTheirSpanAndFloatReason) {
  // There is no version section either, but the grammar fails first. The span is empty and sits at
  // offset 3, where the data line starts after "~A" and its line break.
  const std::string text = "~A\n1.#INF0e5\n";
  auto r = parse_las(text);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().label, std::optional<std::string>("Invalid Ascii data line"));
  EXPECT_EQ(r.error().kind, LasErrorKind::parse_float_error(FloatErrorReason::Invalid));
  EXPECT_EQ(r.error().span, (ByteSpan{3, 0}));
}

TEST(FindCurveValues, MatchesKnownNamesByKindAndCustomByText) {
  Sample s;
  s.curves = "~C\ndepth.M : d\nGR.API : gamma\nDT.US/F : sonic\n";
  s.data = "~A\n0 1 2\n1 3 4\n";
  const std::string text = s.text();
  auto doc = parse_las(text);
  ASSERT_TRUE(doc.has_value()) << to_string(doc.error());

  // The text DEPT differs from the file's "depth", yet the match holds, because a known key
  // decides alone.
  const auto depth = find_curve_values(*doc, CurveMnemonic{CurveKey::Depth, "DEPT"});
  ASSERT_TRUE(depth.has_value());
  EXPECT_EQ(depth->column, 0u);
  EXPECT_EQ(depth->null, -999.25);
  EXPECT_EQ(depth->rows.size(), 2u);
  EXPECT_EQ(depth->rows[1].values[depth->column], 1);

  // DT is a custom mnemonic, matched by its text; its column index 2 also picks the value in each
  // row.
  const auto dt = find_curve_values(*doc, CurveMnemonic{CurveKey::Custom, "DT"});
  ASSERT_TRUE(dt.has_value());
  EXPECT_EQ(dt->column, 2u);
  EXPECT_EQ(dt->rows[0].values[dt->column], 2);

  // The file has GR: custom names keep their letter case, so "gr" finds nothing.
  EXPECT_FALSE(find_curve_values(*doc, CurveMnemonic{CurveKey::Custom, "gr"}).has_value());
  EXPECT_FALSE(find_curve_values(*doc, CurveMnemonic{CurveKey::Time, {}}).has_value());
}

TEST(WellValueAsNumber, TakesTheFirstLineThatConverts) {
  // Parsed by the grammar alone, since parse_las would refuse a text without a version section.
  // "none" does not convert, so the second NULL line supplies the value; of the two STEP lines the
  // first converts and 0.25 is not reached.
  const std::string text = "~W\nNULL. none : x\nSTEP.M 0.5 : a\nnull. -999.25 : y\nSTEP.M 0.25 : b\nX. 1 : c\n";
  auto doc = parse_las_grammar(text);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(well_value_as_number(doc->well, WellMnemonic{WellKey::Null, {}}), -999.25);
  EXPECT_EQ(well_value_as_number(doc->well, WellMnemonic{WellKey::Step, {}}), 0.5);
  EXPECT_EQ(well_value_as_number(doc->well, WellMnemonic{WellKey::Custom, "X"}), 1);
  EXPECT_EQ(well_value_as_number(doc->well, WellMnemonic{WellKey::Custom, "x"}), std::nullopt);
  EXPECT_EQ(well_value_as_number(doc->well, WellMnemonic{WellKey::Api, {}}), std::nullopt);
}

TEST(HeaderNumber, AcceptsTheWiderSyntax) {
  struct Case {
    std::string_view text;
    std::optional<double> value;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The whole text must be one number, so a unit, a comma or a leading blank refuses it. An
  // exponent too large is not a failure: 1e999 becomes infinity. Digits may be missing on one side
  // of the point, not on both, and an exponent needs a digit.
  const Case cases[] = {
      {"-999.25", -999.25},
      {"1500", 1500},
      {".5", 0.5},
      {"5.", 5},
      {"1E3", 1000},
      {"+2.5e-3", 0.0025},
      {"-inf", -inf},
      {"Infinity", inf},
      {"+INF", inf},
      {"1e999", inf},
      {"", std::nullopt},
      {"1,5", std::nullopt},
      {"1.#INF0", std::nullopt},
      {"1500 m", std::nullopt},
      {" 1", std::nullopt},
      {".", std::nullopt},
      {"1e", std::nullopt},
      {"e5", std::nullopt},
      {"--1", std::nullopt},
      {"nan(1)", std::nullopt},
      {"infin", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_header_number(c.text), c.value) << c.text;
  // NaN is equal to nothing, itself included, so these two can't go in the table.
  EXPECT_TRUE(std::isnan(*parse_header_number("NaN")));
  EXPECT_TRUE(std::isnan(*parse_header_number("-nan")));
}

}  // namespace
}  // namespace tvk::las
