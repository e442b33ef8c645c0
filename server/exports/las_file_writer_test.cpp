/*
 * Checks the LAS file writer by building small documents in memory, writing or measuring them, and
 * comparing the exact text, size or error that comes back. Most tests hand the writer arrays
 * through LasColumns and look at the header range and the "~A" section separately, since the rest
 * of the header belongs to another component. The cancellation and slicing tests use a generated
 * source instead, which counts its reads and can end the call at a chosen one. That count shows
 * how far a walk went after it was told to stop.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stop_token>

#include "core/cancellation.h"
#include "las_reader/las_reader.h"
#include "server/exports/las_file_writer.h"

namespace tvk::exports {
namespace {

using las::LasWriteError;

// The first curve is the index, so a data line for this document holds one value fewer than there
// are curves. The entries are dereferenced unchecked: pass only mnemonics that the entry check
// accepts.
las::LasDocument document(std::vector<std::string> curves) {
  las::LasDocument doc;
  for (auto& c : curves) doc.curves.push_back(*new_las_curve_entry(c, c == "DEPTH" ? "M" : "", ""));
  return doc;
}

// Cuts at the first "~A", so no header text may contain it. Without one, substr throws and the
// test fails there.
std::string data_section(const std::string& text) { return text.substr(text.find("~A")); }

// A well number of the written text as our reader reads it.
std::optional<double> well_number(const std::string& text, las::WellKey key) {
  // A text that does not parse gives nullopt, which compares unequal to the expected number, so
  // the caller's EXPECT_EQ reports it.
  auto parsed = las::parse_las(text);
  if (!parsed) return std::nullopt;
  return las::well_value_as_number(parsed->well, las::WellMnemonic{key, {}});
}

TEST(WriteLasDocument, AlignsColumnsUnderTheirMnemonics) {
  const std::vector<double> index = {0, 0.5, 1};
  const std::vector<std::vector<double>> lines = {{0}, {0}, {1}};
  auto text = write_las_document(document({"DEPTH", "STRAT"}), LasColumns(index, lines));
  ASSERT_TRUE(text) << text.error().message();
  // The "~A " prefix counts as part of the first column: "~A DEPTH" takes 8 characters, so 0.5
  // gets five spaces before it. STRAT is 5 wide after its separating space.
  EXPECT_EQ(data_section(*text), "~A DEPTH STRAT\n       0     0\n     0.5     0\n       1     1\n");
  // The step comes from the ends of the index and the number of intervals: (1 - 0) / 2 = 0.5.
  EXPECT_EQ(well_number(*text, las::WellKey::Step), 0.5) << *text;

  auto plain = document({"DEPTH", "STRAT"});
  plain.write_column_titles = false;
  text = write_las_document(plain, LasColumns(index, lines));
  EXPECT_EQ(data_section(*text), "~A\n0 0\n0.5 0\n1 1\n");
}

// Each column is as wide as its widest cell or its mnemonic, whichever line holds that cell.
TEST(WriteLasDocument, ColumnsTakeTheWidthOfTheirWidestCell) {
  // The widest cells sit on different lines: -1234.5 on the first, 10.25 on the second,
  // 0.30000000000000004 on the third. A width taken from one line alone would misalign the others.
  // LONG_MNEMONIC is wider than its cells, so there the title decides.
  const std::vector<double> index = {0, 10.25, 2};
  const std::vector<std::vector<double>> lines = {
      {-1234.5, 1, std::nan("")}, {0.5, -std::numeric_limits<double>::infinity(), 7}, {2, 3, 0.30000000000000004}};
  auto doc = document({"D", "A", "LONG_MNEMONIC", "B"});
  // The index 0, 10.25, 2 is not evenly spaced and would be refused as nonlinear with validation
  // on.
  doc.validate_before_write = false;
  auto text = write_las_document(doc, LasColumns(index, lines));
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(data_section(*text),
            "~A  D       A LONG_MNEMONIC                   B\n"
            "    0 -1234.5             1                 NaN\n"
            "10.25     0.5          -inf                   7\n"
            "    2       2             3 0.30000000000000004\n");
}

TEST(WriteLasDocument, WithoutDataEveryColumnIsEmpty) {
  const std::vector<double> index;
  const std::vector<std::vector<double>> lines;
  auto text = write_las_document(document({"DEPTH", "GR"}), LasColumns(index, lines));
  ASSERT_TRUE(text) << text.error().message();
  // With no data lines the mnemonics are left out too; one separating space per curve remains, two
  // here.
  EXPECT_EQ(data_section(*text), "~A  \n");
}

TEST(WriteLasDocument, RefusesDataThatDoesNotFit) {
  struct Case {
    std::vector<double> index;
    std::vector<std::vector<double>> lines;
    bool validate;
    // The expected debug string of the refusal; empty when the data must be accepted.
    std::string error;
  };
  // The expected spacing is the last index over the intervals. For 2.01 it is 1.005, and the
  // encountered 1 is close enough; for 2.5 it is 1.25, and 1 is refused. A repeated depth is
  // refused although expected and encountered are both 0. Turning validation off lifts these index
  // checks but not the length checks, and a line's length counts its index: 1 + 2 values = 3.
  const Case cases[] = {
      {{0, 1, 2.01}, {{1}, {2}, {3}}, true, ""},
      {{0, 1, 2.5}, {{1}, {2}, {3}}, true, "NonlinearIndexData { line: 1, expected: 1.25, encountered: 1 }"},
      {{0, 0}, {{1}, {2}}, true, "NonlinearIndexData { line: 1, expected: 0, encountered: 0 }"},
      {{0, 0}, {{1}, {2}}, false, ""},
      {{0, 1}, {{1}, {2, 3}}, false, "LineLengthMismatch { header_indicated: 2, line: 1, line_length: 3 }"},
      {{0, 1, 2}, {{1}, {2}}, false, "IndexDataLengthMismatch { index_count: 3, data_line_count: 2 }"},
  };
  for (const auto& c : cases) {
    auto doc = document({"DEPTH", "GR"});
    doc.validate_before_write = c.validate;
    auto text = write_las_document(doc, LasColumns(c.index, c.lines));
    if (c.error.empty()) {
      EXPECT_TRUE(text) << text.error().debug_string();
    } else {
      ASSERT_FALSE(text);
      EXPECT_EQ(text.error().debug_string(), c.error);
    }
  }
  las::LasDocument no_curves;
  const std::vector<double> index = {1};
  const std::vector<std::vector<double>> lines = {{}};
  auto text = write_las_document(no_curves, LasColumns(index, lines));
  ASSERT_FALSE(text);
  // A stopped call is an error without a refusal, so this must hold before the refusal is
  // dereferenced.
  ASSERT_TRUE(text.error().refusal);
  EXPECT_TRUE(std::holds_alternative<LasWriteError::NoCurves>(text.error().refusal->value));
}

TEST(WriteLasDocument, DecimalsRoundTheRangeHalfAwayAndTheCellsToEven) {
  auto doc = document({"DEPTH", "GR"});
  doc.precision = 2;
  doc.validate_before_write = false;
  // 0.125 is exact in binary and therefore a true tie at two decimals: away from zero gives 0.13
  // in STRT, to even gives 0.12 in the cell. A value that is not exact would not tell the two
  // roundings apart.
  const std::vector<double> index = {0.125};
  const std::vector<std::vector<double>> lines = {{1}};
  auto text = write_las_document(doc, LasColumns(index, lines));
  ASSERT_TRUE(text);
  EXPECT_EQ(well_number(*text, las::WellKey::Strt), 0.13) << *text;
  EXPECT_EQ(data_section(*text), "~A DEPTH   GR\n    0.12 1.00\n");
}

// The range as the well section of a written text gives it: the data of STRT, STOP and STEP.
std::string range_of(const std::string& text) {
  std::string range;
  // The leading newline ties the match to the start of a line. The value runs from the first space
  // after the dot, which skips a unit, to " : ", and is then trimmed. A missing entry puts a
  // marker in the result, so the comparison fails with its name.
  for (const char* mnemonic : {"\nSTRT.", "\nSTOP.", "\nSTEP."}) {
    const std::size_t line = text.find(mnemonic);
    if (line == std::string::npos) return range + " (no " + (mnemonic + 1) + ")";
    const std::size_t data = text.find(' ', line);
    std::string value = text.substr(data, text.find(" : ", line) - data);
    value.erase(0, value.find_first_not_of(' '));
    value.erase(value.find_last_not_of(' ') + 1);
    range += (range.empty() ? "" : " ") + value;
  }
  return range;
}

// The size is known before the text is made, and is the text's, aligned or plain, with or
// without data lines, with or without decimals. The header around the range is the LAS writer's.
TEST(WriteLasDocument, TheMeasuredSizeIsTheTextsSize) {
  // STOP is the last index, not the largest: 0, 10.25, 2 gives the range 0 to 2 and the step (2 -
  // 0) / 2 = 1.
  const std::vector<double> index = {0, 10.25, 2};
  const std::vector<std::vector<double>> lines = {
      {-1234.5, 1}, {0.5, -std::numeric_limits<double>::infinity()}, {2, 3}};
  // LasColumns keeps references, so even the empty arrays need names that outlive it; temporaries
  // would dangle.
  const std::vector<double> no_index;
  const std::vector<std::vector<double>> no_lines;
  const struct {
    bool aligned;
    bool with_data;
    std::optional<std::uint16_t> decimals;
    const char* range;  // STRT STOP STEP
    const char* data;   // the "~A" section
  } cases[] = {
      {true, true, std::nullopt, "0 2 1",
       "~A DEPTH       A LONG_MNEMONIC\n"
       "       0 -1234.5             1\n"
       "   10.25     0.5          -inf\n"
       "       2       2             3\n"},
      {true, true, 3, "0.000 2.000 1.000",
       "~A DEPTH         A LONG_MNEMONIC\n"
       "   0.000 -1234.500         1.000\n"
       "  10.250     0.500          -inf\n"
       "   2.000     2.000         3.000\n"},
      {true, false, std::nullopt, "0 0 1", "~A   \n"},
      {true, false, 3, "0.000 0.000 1.000", "~A   \n"},
      {false, true, std::nullopt, "0 2 1", "~A\n0 -1234.5 1\n10.25 0.5 -inf\n2 2 3\n"},
      {false, true, 3, "0.000 2.000 1.000", "~A\n0.000 -1234.500 1.000\n10.250 0.500 -inf\n2.000 2.000 3.000\n"},
      {false, false, std::nullopt, "0 0 1", "~A\n"},
      {false, false, 3, "0.000 0.000 1.000", "~A\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "aligned " << c.aligned << ", with data " << c.with_data << ", decimals "
                                      << c.decimals.has_value());
    auto doc = document({"DEPTH", "A", "LONG_MNEMONIC"});
    doc.validate_before_write = false;
    doc.write_column_titles = c.aligned;
    doc.precision = c.decimals;
    const LasColumns data = c.with_data ? LasColumns(index, lines) : LasColumns(no_index, no_lines);
    auto measured = measure_las_document(doc, data);
    ASSERT_TRUE(measured) << measured.error().debug_string();
    auto made = measured->text();
    ASSERT_TRUE(made);
    const std::string& text = *made;
    EXPECT_EQ(measured->size(), text.size());
    ASSERT_TRUE(text.starts_with("~VERSION INFORMATION\n")) << text;
    EXPECT_EQ(range_of(text), c.range) << text;
    EXPECT_EQ(data_section(text), c.data);
  }
}

// Lines read one at a time; the call goes at the `goes_at`-th read (the checks read every line
// once, then the widths).
class GoingLines final : public LasData {
 public:
  // The index is the line number, so the spacing is an even 1 and the default validation passes.
  GoingLines(std::size_t lines, std::stop_source& call) : lines_(lines), call_(call) {}
  std::size_t index_count() const override { return lines_; }
  double index_value(std::size_t line) const override { return static_cast<double>(line); }
  std::size_t line_count() const override { return lines_; }
  void line_values(std::size_t, std::vector<double>& out) const override {
    // Reads are counted from 1 across all walks. The line is still filled after the stop request,
    // so the walk ends only when it next looks at the call.
    if (++read == goes_at) call_.request_stop();
    out.assign(1, 0.5);
  }
  // The default is never reached, so the call stays alive unless a test sets this.
  std::size_t goes_at = SIZE_MAX;
  mutable std::size_t read = 0;

 private:
  std::size_t lines_;
  std::stop_source& call_;
};

// Each walk over a file's lines, the measure (checks and widths) and the text, stops within a
// stop interval of the line where its call went, with the call's own error.
TEST(LasFileWriter, AGoneCallStopsTheWalkOverTheLines) {
  constexpr std::size_t kLines = 100'000;
  constexpr std::size_t kGoesAt = 5000;
  const auto doc = document({"DEPTH", "GR"});
  // The checks use up the first 100,000 reads, so read 5,000 falls in them and read 105,000 falls
  // in the widths.
  for (const std::size_t goes_at : {kGoesAt, kLines + kGoesAt}) {
    SCOPED_TRACE(goes_at == kGoesAt ? "in the checks" : "in the widths");
    std::stop_source call;
    // The measure takes no token as a parameter; the call reaches it through this scope, which
    // must live as long as the walk.
    const CancellationScope scope(call.get_token());
    GoingLines lines(kLines, call);
    lines.goes_at = goes_at;
    auto measured = measure_las_document(doc, lines);
    ASSERT_FALSE(measured);
    EXPECT_TRUE(measured.error().stopped());
    EXPECT_EQ(measured.error().message(), kCancelledWorkText);
    EXPECT_LE(lines.read, goes_at + kLinesBetweenStops);
  }
  std::stop_source call;
  const CancellationScope scope(call.get_token());
  GoingLines lines(kLines, call);
  auto measured = measure_las_document(doc, lines);
  ASSERT_TRUE(measured) << measured.error().message();
  // Measuring has already advanced the counter; starting again at 0 makes kGoesAt count lines of
  // the text.
  lines.read = 0;
  lines.goes_at = kGoesAt;
  auto text = measured->text();
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().stopped());
  EXPECT_LE(lines.read, kGoesAt + kLinesBetweenStops);
}

// The text goes out in slices as its lines are made, the same bytes as the whole text; a receiver
// that wants no more (an archive refused its next block) stops the walk at the next line.
TEST(LasFileWriter, TheTextGoesOutInSlicesUntilTheReceiverWantsNoMore) {
  std::stop_source call;
  GoingLines lines(100'000, call);
  const auto doc = document({"DEPTH", "GR"});
  auto measured = measure_las_document(doc, lines);
  ASSERT_TRUE(measured);
  auto whole = measured->text();
  ASSERT_TRUE(whole);
  std::string joined;
  std::size_t slices = 0;
  ASSERT_TRUE(measured->write_text([&](std::string_view slice) {
    // A slice may run somewhat past 64 KiB, hence the looser limit.
    EXPECT_LE(slice.size(), 80u * 1024);
    joined += slice;
    ++slices;
    return true;
  }));
  EXPECT_EQ(joined, *whole);
  // A line takes 13 bytes (8 for the index, a space, 3 for 0.5, a newline), so 100,000 lines make
  // about 1.3 MB, or some 20 slices.
  EXPECT_GT(slices, 10u);

  lines.read = 0;
  auto refused = measured->write_text([](std::string_view) { return false; });
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().stopped());
  // The first slice fills after about 5,000 lines of 13 bytes; reading far beyond that would mean
  // the refusal was ignored.
  EXPECT_LT(lines.read, 10'000u);
}

TEST(LasNullValue, TheNullEntryOrTheFilledDefault) {
  las::LasDocument doc;
  EXPECT_EQ(*las_null_value(doc), -999.25);
  doc.fill_missing_well_entries = false;
  EXPECT_EQ(las_null_value(doc).error().debug_string(), "MissingWellInformationEntry(\"NULL\")");
  // The whole text must be a number: a sign and an exponent are accepted, a leading space or an
  // empty text is not. Filling is still off here, so no default can stand in for bad data.
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"-1e3", -1000.0}, {"+2.5", 2.5}, {"abc", std::nullopt}, {" 1", std::nullopt}, {"", std::nullopt}};
  for (const auto& [data, value] : cases) {
    doc.well = {*new_las_well_entry("NULL", data, "")};
    auto got = las_null_value(doc);
    if (value) {
      EXPECT_EQ(*got, *value) << data;
    } else {
      EXPECT_FALSE(got) << data;
    }
  }
}

}  // namespace
}  // namespace tvk::exports
