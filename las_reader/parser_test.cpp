/*
 * Feeds small LAS texts to parse_las_grammar and compares either the ParsedLas it builds or the
 * GrammarFailure it returns. Accepted texts mostly go through parse_ok, which reports a refusal as
 * a test failure and hands back an empty document; texts meant to be refused call the grammar
 * directly. A ParsedLas holds views into its input, so each test keeps the text in a literal or a
 * named string for as long as it reads the document. The last test checks number conversion
 * against strtod instead of hand-written values.
 */
#include "las_reader/parser.h"

#include "las_reader/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>

namespace tvk::las {
namespace {

// Uses EXPECT and not ASSERT because an ASSERT macro can only return from a void function. After a
// refusal the caller therefore goes on with an empty ParsedLas, and its own size checks have to
// come before any indexing. The views in the result point into the caller's buffer, not into a
// copy.
ParsedLas parse_ok(std::string_view text) {
  auto r = parse_las_grammar(text);
  EXPECT_TRUE(r.has_value()) << "refused: " << text << " (" << (r ? "" : r.error().label) << " at "
                             << (r ? 0 : r.error().start) << ")";
  return r ? std::move(r).value() : ParsedLas{};
}

// One refused text with the exact failure it must give. Both start and length count bytes, not
// characters, and float_error stays empty unless a row sets it.
struct FailureCase {
  const char* name;
  std::string text;
  std::string_view label;
  std::uint64_t start;
  std::uint64_t length;
  std::optional<FloatErrorReason> float_error = std::nullopt;
};

TEST(Grammar, RefusesWithLabelAndSpan) {
  const FailureCase cases[] = {
      {"leading line break", "\n~V\n", "Invalid LAS flag", 0, 0},
      {"only line breaks", "\n\r\n", "Invalid LAS flag", 0, 0},
      {"leading blank", " ~V\n", "Invalid LAS flag", 0, 0},
      {"byte-order mark", "\xEF\xBB\xBF~V\n", "Invalid LAS flag", 0, 0},
      {"line without dot in a section", "~V\nVERS. 2.0 : x\n x\n", "Invalid LAS Mnemonic", 17, 0},
      {"tilde then LF", "~\n", "Invalid LAS flag", 0, 1},
      {"blank title", "~ \t\r\n", "Invalid LAS flag", 0, 1},
      {"marker without LF", "~V", "Invalid LAS flag", 0, 1},
      {"tilde at the end", "# c\n~", "Invalid LAS flag", 4, 1},
      {"unknown kind", "~X\n", "Unknown LAS flag", 0, 1},
      {"unknown kind, long title", "~Xyz abc \n", "Unknown LAS flag", 0, 7},
      {"unknown kind ends inside a character", "~X\u00E9\n", "Unknown LAS flag", 0, 4},
      {"comment without LF at the end", "# last", "Invalid LAS flag", 0, 0},
      {"no blank after unit", "~V\nUWI.:id\n", "Invalid LAS Mnemonic", 3, 4},
      {"no blank after unit text", "~W\nSTRT.M:x\n", "Invalid LAS Mnemonic", 3, 6},
      {"blank line in a header section", "~W\n   \nSTRT.M 0 : x\n", "Invalid LAS Mnemonic", 3, 0},
      {"head begins with the dot", "~W\n.M 0 : x\n", "Invalid LAS Mnemonic", 3, 0},
      {"no dot before the last colon", "~W\nSTRT M 0 : x.y\n", "Invalid LAS Mnemonic", 3, 0},
      {"header line without LF", "~W\nSTRT.M 0 : x", "Invalid LAS Mnemonic", 3, 0},
      {"header line without colon", "~W\nSTRT.M 0 x\r\n", "Invalid LAS Mnemonic", 3, 11},
      {"other section at the end", "~O\nfree text\n", "Invalid Other section", 3, 0},
      {"data section without rows", "~A\n", "Invalid Float", 3, 0},
      {"data section with blanks only", "~A\n \t\n\n", "Invalid Float", 5, 0},
      {"row without number", "~A\nx\n", "Invalid Float", 3, 0},
      {"row with a lone sign", "~A\n  -x\n", "Invalid Float", 5, 1},
      {"marker after data", "~A\n1 2\n~W\n", "Invalid Float", 7, 0},
      {"blank line between rows", "~A\n1\n  \n2\n", "Invalid Float", 7, 0},
      {"comma separator", "~A\n1,5\n", "Invalid Ascii data line", 3, 1},
      {"trailing dot", "~A\n1.\n", "Invalid Ascii data line", 3, 1},
      {"text after numbers", "~A\n0 1 2  x y\n", "Invalid Ascii data line", 3, 7},
      {"second row refused", "~A\n1\n2;3\n", "Invalid Ascii data line", 5, 1},
      {"unconvertible first number", "~A\n1.#INF0e5\n", "Invalid Ascii data line", 3, 0, FloatErrorReason::Invalid},
      {"unconvertible later number", "~A\n1 1.#INF0e5\n", "Invalid Ascii data line", 3, 2},
  };
  for (const FailureCase& c : cases) {
    auto r = parse_las_grammar(c.text);
    // Stops the test at the first text that is wrongly accepted, since the next check reads
    // error().
    ASSERT_FALSE(r.has_value()) << c.name;
    // Compares all four fields at once through the defaulted operator==. The parentheses around
    // GrammarFailure keep the preprocessor from splitting its braces at the commas.
    EXPECT_EQ(r.error(), (GrammarFailure{c.label, c.start, c.length, c.float_error}))
        << c.name << ": " << r.error().label << " " << r.error().start << " " << r.error().length;
  }
}

TEST(Grammar, EmptyTextAndCommentsOnly) {
  const ParsedLas empty = parse_ok("");
  EXPECT_TRUE(empty.sections.empty() && empty.comments.empty() && empty.data.empty());

  // Blank lines after a comment are skipped, although a text that opens with a line break is
  // refused. Each comment loses its '#' and the white space around it, including the CR.
  const ParsedLas comments = parse_ok("# one\n \n\t#two  \r\n\n");
  EXPECT_TRUE(comments.sections.empty());
  EXPECT_EQ(comments.comments, (std::vector<std::string_view>{"one", "two"}));
}

TEST(Grammar, SectionKindsAndTitles) {
  // Covers one-letter and full-word markers in both cases, blanks after the '~' and a CR before
  // the LF. Titles come back trimmed but otherwise as written, so the inner double blanks of "A
  // DEPTH  GR" stay.
  const ParsedLas doc =
      parse_ok("~v\n~Version Information\n~ VERSION \r\n~well\n~c\n~Param\n~W\n~other\n# x\n~A  DEPTH  GR\n1 2\n");
  const std::pair<SectionKind, std::string_view> expected[] = {
      {SectionKind::Version, "v"},
      {SectionKind::Version, "Version Information"},
      {SectionKind::Version, "VERSION"},
      {SectionKind::Well, "well"},
      {SectionKind::Curve, "c"},
      {SectionKind::Parameter, "Param"},
      {SectionKind::Well, "W"},
      {SectionKind::Other, "other"},
      {SectionKind::Ascii, "A  DEPTH  GR"},
  };
  // Has to be an ASSERT: the loop below indexes expected by the same i.
  ASSERT_EQ(doc.sections.size(), std::size(expected));
  for (std::size_t i = 0; i < doc.sections.size(); ++i) {
    EXPECT_EQ(doc.sections[i].kind, expected[i].first) << i;
    EXPECT_EQ(doc.sections[i].title, expected[i].second) << i;
  }
  // The comment sits in the other section, where the '#' is kept. Taking it out leaves only what
  // follows its line break, which is the single empty piece expected in doc.other.
  EXPECT_EQ(doc.comments, (std::vector<std::string_view>{"# x"}));
  EXPECT_EQ(doc.other, (std::vector<std::string_view>{""}));
}

TEST(Grammar, HeaderLines) {
  struct Case {
    std::string_view section, line;
    int key;  // the section's key as int
    std::string_view mnemonic_text;
    std::optional<UnitKind> unit;
    std::string_view unit_text, data, description;
  };
  // The first '.' ends the mnemonic and the last ':' starts the description, so "12.3.2020" and
  // "A:B" survive as data. The unit begins right after the dot and runs to the next blank, which
  // makes "M0.0" a unit with empty data in "STRT.M0.0 : x". Unit kinds depend on case: "M" gives
  // Meters but "m" gives Other. A mnemonic may be empty if a blank precedes the dot; with the dot
  // first the line is refused, as the failure table shows.
  const Case cases[] = {
      {"V", "VERS.   2.0 : CWLS LOG ASCII STANDARD -VERSION 2.0", int(VersionKey::Vers), "VERS", std::nullopt, "",
       "2.0", "CWLS LOG ASCII STANDARD -VERSION 2.0"},
      {"V", " wrap .  NO :", int(VersionKey::Wrap), "wrap", std::nullopt, "", "NO", ""},
      {"V", "DLM . SPACE : x", int(VersionKey::Custom), "DLM", std::nullopt, "", "SPACE", "x"},
      {"W", "strt.m  1500 : x", int(WellKey::Strt), "strt", UnitKind::Other, "m", "1500", "x"},
      {"W", "STRT.FT 0 : x", int(WellKey::Strt), "STRT", UnitKind::Feet, "FT", "0", "x"},
      {"W", "STOP.F 0 : x", int(WellKey::Stop), "STOP", UnitKind::Feet, "F", "0", "x"},
      {"W", "STEP.S 0 : x", int(WellKey::Step), "STEP", UnitKind::Seconds, "S", "0", "x"},
      {"W", "STRT.M0.0 : x", int(WellKey::Strt), "STRT", UnitKind::Other, "M0.0", "", "x"},
      {"W", "WELL.  A:B : name", int(WellKey::Well), "WELL", std::nullopt, "", "A:B", "name"},
      {"W", "DATE.  12.3.2020 : Log date ", int(WellKey::Date), "DATE", std::nullopt, "", "12.3.2020", "Log date"},
      {"W", "Lic.  7 :", int(WellKey::Lic), "Lic", std::nullopt, "", "7", ""},
      {"W", " .M  1 : nameless", int(WellKey::Custom), "", UnitKind::Meters, "M", "1", "nameless"},
      {"W", "OPERATOR .  x y : who\r", int(WellKey::Custom), "OPERATOR", std::nullopt, "", "x y", "who"},
      {"P", "bht .degC 35.5 : Bottom Hole Temperature", -1, "bht", UnitKind::Other, "degC", "35.5",
       "Bottom Hole Temperature"},
  };
  for (const Case& c : cases) {
    // Named so that it outlives doc, whose views point into it; the address check in the lambda
    // also needs this buffer.
    const std::string text = "~" + std::string(c.section) + "\n" + std::string(c.line) + "\n";
    const ParsedLas doc = parse_ok(text);
    // Generic because version, well and parameter lines are different types. The key and mnemonic
    // are passed in separately since a parameter's mnemonic is a plain view with no key, for which
    // the table and the call below both use -1.
    auto check = [&](const auto& line, int key, std::string_view mnemonic) {
      EXPECT_EQ(key, c.key) << c.line;
      EXPECT_EQ(mnemonic, c.mnemonic_text) << c.line;
      EXPECT_EQ(line.unit ? std::optional(line.unit->kind) : std::nullopt, c.unit) << c.line;
      if (line.unit) {
        EXPECT_EQ(line.unit->text, c.unit_text) << c.line;
      }
      EXPECT_EQ(line.unit_text, c.unit_text) << c.line;
      EXPECT_EQ(line.data, c.data) << c.line;
      EXPECT_EQ(line.description, c.description) << c.line;
      EXPECT_EQ(line.text, trim(c.line)) << c.line;
      // The empty unit range sits right after the '.'.
      if (c.unit_text.empty()) {
        // Compares addresses, because two empty views are equal by content wherever they point.
        EXPECT_EQ(line.unit_text.data(), text.data() + text.find('.') + 1) << c.line;
      }
    };
    if (c.section == "V") {
      ASSERT_EQ(doc.version.size(), 1u);
      check(doc.version[0], int(doc.version[0].mnemonic.key), doc.version[0].mnemonic.text);
    } else if (c.section == "W") {
      ASSERT_EQ(doc.well.size(), 1u);
      check(doc.well[0], int(doc.well[0].mnemonic.key), doc.well[0].mnemonic.text);
    } else {
      ASSERT_EQ(doc.parameters.size(), 1u);
      check(doc.parameters[0], -1, doc.parameters[0].mnemonic);
    }
  }
}

TEST(Grammar, CurveLinesAndNumbers) {
  struct Case {
    std::string_view line;
    CurveKey key;
    std::string_view mnemonic_text;
    std::optional<std::uint16_t> number;
    std::string_view description;
  };
  // A number is taken from the start of the description when it fits 16 bits. So 65535 is read,
  // while 70000 leaves number empty and stays in the description. No blank is needed after the
  // digits: "1st curve" gives 1 and "st curve". Leading zeros are accepted, and "DEPT_1" is Custom
  // because the whole mnemonic has to match a key.
  const Case cases[] = {
      {"DEPT.M   : 1  DEPTH", CurveKey::Depth, "DEPT", 1, "DEPTH"},
      {"depth.M : Measured depth", CurveKey::Depth, "depth", std::nullopt, "Measured depth"},
      {"DEPTH.M : 70000 x", CurveKey::Depth, "DEPTH", std::nullopt, "70000 x"},
      {"Index. : 65535\t", CurveKey::Index, "Index", 65535, ""},
      {"TIME.S : 2 \t\r seconds", CurveKey::Time, "TIME", 2, "seconds"},
      {"GR  .GAPI   : Gamma", CurveKey::Custom, "GR", std::nullopt, "Gamma"},
      {"GR.API : 1st curve", CurveKey::Custom, "GR", 1, "st curve"},
      {"DEPT_1.M : 007 seven", CurveKey::Custom, "DEPT_1", 7, "seven"},
  };
  for (const Case& c : cases) {
    const std::string text = "~C\n" + std::string(c.line) + "\n";
    const ParsedLas doc = parse_ok(text);
    ASSERT_EQ(doc.curves.size(), 1u);
    const CurveLine& line = doc.curves[0];
    EXPECT_EQ(line.mnemonic.key, c.key) << c.line;
    EXPECT_EQ(line.mnemonic.text, c.mnemonic_text) << c.line;
    EXPECT_EQ(line.number, c.number) << c.line;
    EXPECT_EQ(line.description, c.description) << c.line;
  }
}

TEST(Grammar, CommentsInEverySection) {
  // Places comments before the first marker, between header lines, after a blank line, before the
  // rows and between two rows. None of them may end its section or lose the lines after it.
  const ParsedLas doc = parse_ok(
      "   # note\n~W\n# in well\nSTRT.M 0 : x\n   \n  # after a blank line\n~A\n# before rows\n1 2\n \t# between\n3 "
      "4\n");
  EXPECT_EQ(doc.comments,
            (std::vector<std::string_view>{"note", "in well", "after a blank line", "before rows", "between"}));
  ASSERT_EQ(doc.well.size(), 1u);
  ASSERT_EQ(doc.data.size(), 2u);
  EXPECT_EQ(doc.data[1].values, (std::vector<double>{3, 4}));
}

TEST(Grammar, OtherSectionRunsToTheNextTilde) {
  // The body "a\n#b\n" is split at line breaks. The '#' line moves to comments with its '#' kept,
  // and the last LF leaves an empty final piece.
  const ParsedLas doc = parse_ok("~O\na\n#b\n~A\n1\n");
  EXPECT_EQ(doc.other, (std::vector<std::string_view>{"a", ""}));
  EXPECT_EQ(doc.comments, (std::vector<std::string_view>{"#b"}));

  // The body ends at a '~' even inside a line; the read goes on there.
  const ParsedLas inline_tilde = parse_ok("~O\n  first  \nsecond ~W\nSTRT.M 0 : x\n");
  // No empty piece at the end this time, since the body stops in the middle of a line and not
  // after an LF.
  EXPECT_EQ(inline_tilde.other, (std::vector<std::string_view>{"first", "second"}));
  ASSERT_EQ(inline_tilde.sections.size(), 2u);
  EXPECT_EQ(inline_tilde.sections[1].kind, SectionKind::Well);
  EXPECT_EQ(inline_tilde.well.size(), 1u);
}

TEST(Grammar, SectionsOfOneKindArePooled) {
  // sections gets an entry for each marker, while the lines of both ~W sections go into one list
  // in text order, even with a ~C section between them.
  const ParsedLas doc = parse_ok("~W\nSTRT.M 0 : a\n~C\nDEPT.M : d\n~W\nSTOP.M 1 : b\n");
  ASSERT_EQ(doc.sections.size(), 3u);
  ASSERT_EQ(doc.well.size(), 2u);
  EXPECT_EQ(doc.well[0].mnemonic.key, WellKey::Strt);
  EXPECT_EQ(doc.well[1].mnemonic.key, WellKey::Stop);
}

TEST(Grammar, DataRows) {
  // "1-2+3" is three numbers, because a sign starts a new one without a blank. "-1.#INF0" reads as
  // plain -1. An empty line between rows is accepted, whereas one holding blanks is refused there
  // (see the failure table); after the last row both are allowed.
  const std::string text = "~A\n1.0 2.0\t-3.5e2\r\n  -1.#INF0 +2.5e-3 1e5\n1-2+3\n\n7 1E+2 0.125 -0 00012.50\n  \n\t\n";
  const ParsedLas doc = parse_ok(text);
  ASSERT_EQ(doc.data.size(), 4u);
  EXPECT_EQ(doc.data[0].values, (std::vector<double>{1, 2, -350}));
  // A row's text excludes the LF but keeps its CR and its leading blanks, unlike the trimmed text
  // of header lines.
  EXPECT_EQ(doc.data[0].text, "1.0 2.0\t-3.5e2\r");
  EXPECT_EQ(doc.data[1].values, (std::vector<double>{-1, 0.0025, 1e5}));
  EXPECT_EQ(doc.data[1].text, "  -1.#INF0 +2.5e-3 1e5");
  EXPECT_EQ(doc.data[2].values, (std::vector<double>{1, -2, 3}));
  EXPECT_EQ(doc.data[3].values, (std::vector<double>{7, 100, 0.125, -0.0, 12.5}));
  // Needed because -0.0 == 0.0, so the comparison above would pass even if the sign were lost.
  EXPECT_TRUE(std::signbit(doc.data[3].values[3]));

  // The last row needs no line break; a '1e' is the number 1 followed by 'e'.
  EXPECT_EQ(parse_ok("~A\n4 5").data.at(0).values, (std::vector<double>{4, 5}));
  auto e = parse_las_grammar("~A\n1e\n");
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error(), (GrammarFailure{"Invalid Ascii data line", 3, 1, std::nullopt}));
}

TEST(Grammar, DataValuesAreCorrectlyRounded) {
  // Long mantissas, extreme exponents and random short decimals against the C library's reading.
  std::vector<std::string> numbers = {"12345678901234567890",
                                      "0.1",
                                      "9007199254740993",
                                      "1e400",
                                      "-1e400",
                                      "1e-400",
                                      "2.2250738585072011e-308",
                                      "4.9e-324",
                                      "123456789012345.6",
                                      "0.000000000000000000000001",
                                      "1e22",
                                      "1e23"};
  // The fixed seed gives the same 20000 numbers on each run, so a failure can be repeated.
  std::mt19937_64 rng(42);
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t mantissa = rng() % 1'000'000'000'000'000ull;  // up to 15 digits
    std::string s = std::to_string(mantissa);
    const int point = static_cast<int>(rng() % (s.size() + 1));
    // Inserts the point only between two digits. At position 0 or at the end the number stays an
    // integer, since the grammar refuses a trailing dot such as "1.".
    if (point > 0 && point < static_cast<int>(s.size())) s.insert(static_cast<std::size_t>(point), ".");
    // About a third of the numbers get an exponent, from -25 to 24.
    if (rng() % 3 == 0) s += "e" + std::to_string(static_cast<int>(rng() % 50) - 25);
    if (rng() % 2 == 0) s.insert(0, "-");
    numbers.push_back(s);
  }
  std::string text = "~A\n";
  // One number to a line, so row i of the document belongs to numbers[i].
  for (const std::string& n : numbers) text += n + "\n";
  const ParsedLas doc = parse_ok(text);
  ASSERT_EQ(doc.data.size(), numbers.size());
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    const double expected = std::strtod(numbers[i].c_str(), nullptr);
    ASSERT_EQ(doc.data[i].values.size(), 1u);
    // Exact equality on purpose: a result off by one unit in the last place has to fail.
    EXPECT_EQ(doc.data[i].values[0], expected) << numbers[i];
  }
}

}  // namespace
}  // namespace tvk::las
