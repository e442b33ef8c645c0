// What the log list shows of a LAS document: its curves, header maps and ~Other text.
#include "server/borehole_logs/log_listing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "helpers/runtime/process_memory.h"
#include "las_reader/las_reader.h"
#include "server/borehole_logs/testing/las_sample.h"

namespace tvk::borehole_logs {
namespace {

using datastore::LasHeaderEntry;
using datastore::LogInfo;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::LasSample;
using Names = std::vector<std::string>;

// Parses the sample and lists it as borehole B1. A parse failure is recorded with its reason and
// gives an empty record, so the dereference below is not reached and the calling test still runs
// on to its own comparisons.
datastore::BoreholeLogsRecord listed(const LasSample& sample, std::optional<Names> permitted = std::nullopt) {
  LasSource source{"B1", sample.text(), std::nullopt, std::move(permitted)};
  auto las = las::parse_las(source.text);
  EXPECT_TRUE(las) << (las ? "" : las::to_string(las.error()));
  if (!las) return {};
  return log_list_from_las(source, *las);
}

// Keeps the order of the logs, so a comparison with its result checks the sorting as well as the
// selection.
Names names_of(const std::vector<LogInfo>& logs) {
  Names out;
  for (const auto& l : logs) out.push_back(l.name);
  return out;
}

TEST(LogListing, ListsTheCurvesAfterTheDepthIndexSortedByName) {
  struct Case {
    std::string curves;
    std::optional<Names> permitted;
    Names listed;
  };
  // The second case repeats DEPT after the index: only the first curve is taken as the index, so
  // the repeat is listed, under the fixed name DEPTH. B comes before BA because a prefix sorts
  // first. When TIME or INDEX leads, nothing is listed, even though GR follows. In the permitted
  // cases "cali" does not match CALI, and an empty list permits nothing, unlike an absent one,
  // which permits all.
  const Case cases[] = {
      {"DEPT.M : d\nGR.API : g\nCALI.IN : c\n", std::nullopt, {"CALI", "GR"}},
      {"DEPT.M : d\nGR.API : g\nDEPT.M : again\nB. : b\nBA. : ba\nA. : a\n",
       std::nullopt,
       {"A", "B", "BA", "DEPTH", "GR"}},
      {"DEPT.M : d\n", std::nullopt, {}},
      {"TIME.S : t\nGR.API : g\n", std::nullopt, {}},
      {"INDEX. : i\nGR.API : g\n", std::nullopt, {}},
      {"DEPT.M : d\nGR.API : g\nCALI.IN : c\nSP. : s\n", Names{"GR", "SP", "cali"}, {"GR", "SP"}},
      {"DEPT.M : d\nGR.API : g\n", Names{}, {}},
  };
  for (const auto& c : cases) {
    LasSample sample;
    sample.curves = c.curves;
    // Gives the sample the unit that its first curve carries: S for TIME.S, none for INDEX.
    if (c.curves.starts_with("TIME")) sample.index_unit = "S";
    if (c.curves.starts_with("INDEX")) sample.index_unit = "";
    std::string row;
    // One value for each curve line, counted by line breaks, so each curve in a case must end with
    // one. Three curves give the row "1 1 1 ".
    for (std::size_t i = 0, n = std::count(c.curves.begin(), c.curves.end(), '\n'); i < n; ++i) row += "1 ";
    sample.data = row + "\n";
    EXPECT_EQ(names_of(listed(sample, c.permitted).logs), c.listed) << c.curves;
  }
}

TEST(LogListing, DescribesACurveWithItsDescriptionAndUnitWhenItHasThem) {
  LasSample sample;
  // SP has neither unit nor description, and both must come out absent, not as empty strings.
  sample.curves = "DEPT.M : d\nGR.API : gamma ray\nSP. :\n";
  sample.data = "0 1 2\n";
  EXPECT_THAT(listed(sample).logs,
              ElementsAre(LogInfo{"GR", "gamma ray", "API"}, LogInfo{"SP", std::nullopt, std::nullopt}));
}

TEST(LogListing, KeysTheHeaderLinesByMnemonicTheLastLineWinning) {
  LasSample sample;
  // A known well mnemonic is found in upper case however it was written, so step is looked up as
  // STEP. The parameter mud below keeps its own case.
  sample.well = "STRT.M 100.0 : START DEPTH\nstep.M 0.5 : lower case\nXKEY. v : custom\n";
  sample.after = "~P\nBHT.DEGC 35 : temperature\nBHT.DEGC 36 : again\nmud. water :\n";
  auto record = listed(sample);
  // `at` throws on a missing key, so a line kept under another spelling fails here and is not
  // compared as an empty entry.
  EXPECT_EQ(record.well_information.at("STRT"), (LasHeaderEntry{"START DEPTH", "M", "100.0"}));
  EXPECT_EQ(record.well_information.at("STEP"), (LasHeaderEntry{"lower case", "M", "0.5"}));
  EXPECT_EQ(record.well_information.at("XKEY"), (LasHeaderEntry{"custom", std::nullopt, "v"}));
  EXPECT_EQ(record.well_information.at("NULL").value, "-999.25");
  // Three parameter lines give two entries, because the two BHT lines share a key. The later one
  // replaces the description as well as the value.
  EXPECT_EQ(record.parameter_information.size(), 2u);
  EXPECT_EQ(record.parameter_information.at("BHT"), (LasHeaderEntry{"again", "DEGC", "36"}));
  // Unlike the description of a listed curve, an empty one in a header entry stays an empty
  // string, while the missing unit is absent.
  EXPECT_EQ(record.parameter_information.at("mud"), (LasHeaderEntry{"", std::nullopt, "water"}));
  EXPECT_EQ(record.borehole_id, "B1");
}

TEST(LogListing, JoinsTheOtherLinesAndLeavesAnEmptyTextOut) {
  struct Case {
    std::string after;
    std::optional<std::string> other;
  };
  // A document without the section and one whose section is empty give the same result: the text
  // is absent, not empty.
  const Case cases[] = {
      {"", std::nullopt},
      {"~O\n", std::nullopt},  // one empty piece
      // The piece after the last line break is a line of its own (empty here).
      {"~O\nfirst line\nsecond line\n", "first line\nsecond line\n"},
  };
  for (const auto& c : cases) {
    LasSample sample;
    sample.after = c.after;
    EXPECT_EQ(listed(sample).other_information, c.other) << c.after;
  }
}

// The bound told before a record is made covers what the record takes, as the allocator counts
// it, for short texts and long ones.
TEST(LogListing, TheRecordsBoundCoversWhatItTakes) {
  // A text of one character usually fits inside the string object, while one of 300 needs a block
  // of its own; the bound has to hold for both.
  for (const std::size_t width : {std::size_t{1}, std::size_t{300}}) {
    const std::string long_text(width, 'x');
    LasSample sample;
    sample.curves = "DEPT.M : depth\n";
    // The number in each mnemonic keeps the keys distinct. With equal ones the header maps would
    // fold their lines into one entry and the record would take far less than the lines suggest.
    for (int c = 0; c < 100; ++c) sample.curves += "C" + std::to_string(c) + "." + long_text + " : " + long_text + "\n";
    for (int w = 0; w < 100; ++w) sample.well += "W" + std::to_string(w) + "." + long_text + " " + long_text + " : d\n";
    sample.after = "~P\n";
    for (int p = 0; p < 100; ++p) sample.after += "P" + std::to_string(p) + ". " + long_text + " : " + long_text + "\n";
    sample.after += "~O\n";
    for (int o = 0; o < 100; ++o) sample.after += long_text + "\n";
    // One depth and 100 values, to match the index curve and the 100 curves after it.
    sample.data = "0";
    for (int c = 0; c < 100; ++c) sample.data += " 1";
    sample.data += "\n";
    LasSource source{"B1", sample.text(), std::nullopt, std::nullopt};
    auto las = las::parse_las(source.text);
    ASSERT_TRUE(las) << las::to_string(las.error());
    // Read after parsing, so that the document's own memory stays out of the difference. The size
    // of the record object is added because it is a local and not an allocation.
    const std::size_t before = runtime::allocated_bytes();
    auto record = log_list_from_las(source, *las);
    const std::size_t taken = runtime::allocated_bytes() - before + sizeof(record);
    // Makes sure that the curves really are in the record; a nearly empty one would satisfy the
    // lower check without proving anything.
    ASSERT_EQ(record.logs.size(), 100u);
    EXPECT_GE(log_list_bytes(*las), taken) << width;
    EXPECT_LE(log_list_bytes(*las), 4 * taken) << "a bound this loose refuses what fits";
  }
}

}  // namespace
}  // namespace tvk::borehole_logs
