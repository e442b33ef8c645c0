/*
 * Compares whole CSV texts with the expected ones, from single fields and numbers in the writer up
 * to the basic data, survey and layer files, and checks the name table apart from them. Helpers
 * build layers and their shares, and the writers get a room without a bound, so the cases are
 * about format and not about refused memory.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "helpers/runtime/memory_budget.h"
#include "server/exports/csv_export.h"
#include "server/exports/csv_writer.h"

namespace tvk::exports {
namespace {

using datastore::BoreholeRecord;
using datastore::DirectionalData;
using datastore::LayerLithologyRecord;
using datastore::LayerRecord;
using datastore::LayerStratigraphy;

// Room without a bound for the texts of these cases.
BoreholeCsvRoom unbounded() {
  // Static, so that the room outlives this call: the value returned is built from it, and all
  // cases share it.
  static SmallTextsRoom room(runtime::unbounded_budget());
  return {room, "B"};
}

// `p` has no default, so a share given only as a range has to say std::nullopt for it.
LayerLithologyRecord share(std::string key, std::int32_t rank, std::optional<double> p,
                           std::optional<double> from = std::nullopt, std::optional<double> to = std::nullopt) {
  LayerLithologyRecord l;
  l.key = std::move(key);
  l.litho_rank = rank;
  l.percentage = p;
  l.percentage_from = from;
  l.percentage_to = to;
  return l;
}

LayerRecord layer(double from, double to, std::optional<std::string> strat, std::vector<LayerLithologyRecord> shares) {
  LayerRecord l;
  l.depth_from = from;
  l.depth_to = to;
  if (strat) l.stratigraphy = LayerStratigraphy{*strat, ""};
  l.lithologies = std::move(shares);
  return l;
}

TEST(CsvWriter, QuotesOnlyWhereTheDialectSays) {
  // A comma, a quote, CR or LF brings quotes, and inner quotes are doubled; spaces and # do not.
  // An empty field alone in its record becomes two quotes, which keeps the line from being blank.
  const std::pair<const char*, const char*> cases[] = {
      {"plain text", "plain text"}, {" lead #", " lead #"}, {"a,b", "\"a,b\""}, {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"cr\rlf\n", "\"cr\rlf\n\""}, {"a\rb", "\"a\rb\""},   {"", "\"\""},
  };
  for (const auto& [in, out] : cases) {
    CsvWriter w(unbounded(), "test.csv");
    w.field(in);
    ASSERT_TRUE(w.end_record());
    EXPECT_EQ(*std::move(w).finish(), std::string(out) + "\n") << in;
  }
}

TEST(CsvWriter, RefusesARecordOfAnotherWidth) {
  CsvWriter w(unbounded(), "test.csv");
  w.field("a");
  w.field("b");
  ASSERT_TRUE(w.end_record());
  // The first record set the width to two. This one is refused and leaves nothing behind: "c" is
  // missing from the text, and the next record starts afresh.
  w.field("c");
  EXPECT_FALSE(w.end_record());
  w.field("d");
  w.field("e");
  ASSERT_TRUE(w.end_record());
  EXPECT_EQ(*std::move(w).finish(), "a,b\nd,e\n");
}

TEST(CsvNumber, ShortestPositionalText) {
  // The text is the shortest that reads back as the same double, without an exponent: 0.1 + 0.2
  // needs 17 digits, and 1e21 is written with its 21 zeros. Negative zero keeps its sign.
  const std::pair<double, const char*> cases[] = {
      {1520.0, "1520"},
      {0.0, "0"},
      {-0.0, "-0"},
      {120.5, "120.5"},
      {1e21, "1000000000000000000000"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::nan(""), "NaN"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& [v, text] : cases) {
    CsvWriter w(unbounded(), "test.csv");
    w.number(v);
    ASSERT_TRUE(w.end_record());
    EXPECT_EQ(*std::move(w).finish(), std::string(text) + "\n") << text;
  }
}

TEST(BasicDataCsv, SixLinesWithTheSrsQuotedWhenNeeded) {
  // The SRS holds both a comma and quotes, so it is quoted as a whole with its own quotes doubled.
  // "B 1" does not appear in the text.
  BoreholeRecord b{"B 1", 1200000.25, 2600000, 0, "LOCAL_CS[\"a, b\"]", 120.5};
  EXPECT_EQ(*write_basic_data_csv(b, unbounded()),
            "key,value\nnorthing,1200000.25\neasting,2600000\nelevation,0\n"
            "SRS,\"LOCAL_CS[\"\"a, b\"\"]\"\ntotal length,120.5\n");
}

TEST(DirectionalCsv, WritesOnlyColumnsThatHoldAValue) {
  // Columns come in table order, not in the order set here. Each record lacks one of the three
  // values, which leaves an empty field: 90,,10 and 45,2.5, with nothing after the last comma.
  DirectionalData a, b;
  a.measured_depth = 10;
  a.azimuth = 90;
  b.inclination = 2.5;
  b.azimuth = 45;
  auto text = write_directional_csv({a, b}, unbounded());
  ASSERT_TRUE(text && *text);
  EXPECT_EQ(**text, "azimuth,inclination,measured depth\n90,,10\n45,2.5,\n");

  // With a single column left, the record without a value is one empty field and is written as two
  // quotes.
  DirectionalData only;
  only.tvd = 3;
  text = write_directional_csv({only, DirectionalData{}}, unbounded());
  EXPECT_EQ(**text, "tvd\n3\n\"\"\n");
  // Here no column is kept, yet the header and both records still give a line each, of two quotes.
  text = write_directional_csv({DirectionalData{}, DirectionalData{}}, unbounded());
  EXPECT_EQ(**text, "\"\"\n\"\"\n\"\"\n");
  EXPECT_FALSE(*write_directional_csv({}, unbounded()));
}

TEST(LayerCsv, ColumnsByRankWithNamesAndShares) {
  const NameTable lithology{{"sand", "Sand, fine"}, {"clay", "Ton"}, {"silt", "Ton"}};
  const NameTable strat{{"Q", "Quartär"}};
  // A plain percentage fills both bounds (40,40) and a full range gives its ends (10,20). The
  // second layer's sand has only a lower end, and both fields stay empty, while a lithology the
  // layer lacks gets 0,0. "OSM" and "gravel" are in no table and appear as their keys.
  std::vector<LayerRecord> layers = {
      layer(0, 10, "Q", {share("sand", 3, 40), share("clay", 2, std::nullopt, 10, 20)}),
      layer(10, 20.5, "OSM", {share("sand", 1, std::nullopt, 10), share("gravel", 2, 5)}),
      layer(20.5, 30, std::nullopt, {share("clay", 2, 1), share("silt", 2, 7)}),
  };
  auto text = write_layer_csv(layers, lithology, strat, unbounded());
  ASSERT_TRUE(text && *text);
  // sand is ranked by its last record (1); clay and gravel share rank 2 in order of appearance;
  // silt shares clay's name and so its columns, the later record winning.
  EXPECT_EQ(**text,
            "depth_from,depth_to,vertical_depth_from,vertical_depth_to,stratigraphy,"
            "\"lower litho Sand, fine %\",\"upper litho Sand, fine %\",lower litho Ton %,upper litho Ton %,"
            "lower litho gravel %,upper litho gravel %\n"
            "0,10,,,Quartär,40,40,10,20,0,0\n"
            "10,20.5,,,OSM,,,0,0,5,5\n"
            "20.5,30,,,,0,0,7,7,0,0\n");
  EXPECT_FALSE(*write_layer_csv({}, lithology, strat, unbounded()));
  // Without lithologies only the five fixed columns remain; the missing vertical depths and
  // stratigraphy are three empty fields.
  auto bare = write_layer_csv({layer(0, 1, std::nullopt, {})}, {}, {}, unbounded());
  EXPECT_EQ(**bare, "depth_from,depth_to,vertical_depth_from,vertical_depth_to,stratigraphy\n0,1,,,\n");
}

TEST(NameTable, LongNameElseShortNameAndLaterRowsReplace) {
  // The second "a" row has no short name and comes last, so its long name replaces "Alpha". "c"
  // has a row but no name, so it gets no entry and is displayed as its key.
  auto names = name_table(
      {{"a", "A", "Alpha"}, {"b", "B", std::nullopt}, {"c", std::nullopt, std::nullopt}, {"a", std::nullopt, "Again"}});
  EXPECT_EQ(names.at("a"), "Again");
  EXPECT_EQ(names.at("b"), "B");
  EXPECT_FALSE(names.contains("c"));
  EXPECT_EQ(display_name(names, "c"), "c");
}

}  // namespace
}  // namespace tvk::exports
