// The document of a loaded source, and the WARN event that names the origin of a text that does
// not parse.
#include "server/borehole_logs/las_source.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "helpers/log/log.h"
#include "helpers/runtime/process_memory.h"
#include "las_reader/las_reader.h"
#include "las_reader/parsed_las_bytes.h"
#include "server/borehole_logs/testing/las_sample.h"

namespace tvk::borehole_logs {
namespace {

// A text field's value; empty for a field of another type.
std::string text_of(const log::Value& v) {
  const auto* s = std::get_if<std::string>(&v);
  return s ? *s : std::string();
}

TEST(LasSource, ATextThatDoesNotParseIsWarnedOfWithItsOrigin) {
  struct Case {
    LasSource source;
    std::string tpe;
  };
  const Case cases[] = {
      {{"P", "broken", std::nullopt, std::nullopt}, "LAS_INTERNAL"},
      {{"P", "not a las text", "/data/logs/broken.las", std::nullopt}, "LAS_EXTENRAL"},
  };
  for (const auto& c : cases) {
    log::ScopedCapture capture;
    EXPECT_FALSE(parse_las_source(c.source));
    auto events = capture.events_of(kLogTarget);
    ASSERT_EQ(events.size(), 1u) << c.tpe;
    EXPECT_EQ(events[0].level, log::Level::Warn);
    EXPECT_THAT(events[0].message, ::testing::StartsWith("Failed to parse las: LasError { input: "));
    ASSERT_EQ(events[0].fields.size(), 3u);
    EXPECT_EQ(events[0].fields[0].name, "borehole_id");
    EXPECT_EQ(text_of(events[0].fields[0].value), "P");
    EXPECT_EQ(events[0].fields[1].name, "tpe");
    EXPECT_EQ(text_of(events[0].fields[1].value), c.tpe);
    EXPECT_EQ(events[0].fields[2].name, "path");
    EXPECT_EQ(text_of(events[0].fields[2].value), c.source.path.value_or(""));
  }
}

TEST(LasSource, AValidTextGivesItsDocumentQuietly) {
  log::ScopedCapture capture;
  LasSource good{"P", testing::LasSample{}.text(), std::nullopt, std::nullopt};
  auto parsed = parse_las_source(good);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->curves.size(), 2u);
  EXPECT_TRUE(capture.events().empty());
}

// The bound told before parsing covers what the document takes, for long and for wide data; a
// budget without that much room refuses the document before it is made.
TEST(LasSource, TheDocumentIsWeighedByABoundOfWhatItTakes) {
  testing::LasSample wide;
  std::string row = "0";
  for (int c = 1; c < 300; ++c) row += " 1";
  wide.curves = "DEPT.M : d\n";
  for (int c = 1; c < 300; ++c) wide.curves += "C" + std::to_string(c) + ". : c\n";
  wide.data = row + "\n";
  testing::LasSample narrow;
  narrow.data.clear();
  for (int i = 0; i < 3000; ++i) narrow.data += std::to_string(i) + " 1\n";
  const std::string texts[] = {testing::sample_las_text(1 << 18, 4), narrow.text(), wide.text()};
  for (const auto& text : texts) {
    LasSource source{"P", text, std::nullopt, std::nullopt};
    const std::size_t before = runtime::allocated_bytes();
    auto parsed = parse_las_source(source);
    const std::size_t taken = runtime::allocated_bytes() - before;
    ASSERT_TRUE(parsed);
    EXPECT_GE(las::parsed_las_bytes(text), taken) << text.size();
    EXPECT_LE(las::parsed_las_bytes(text), 8 * taken + 4096) << "a bound this loose refuses what fits";

    runtime::MemoryBudget tight(las::parsed_las_bytes(text) - 1, [] { return std::size_t{0}; });
    auto refused = parse_weighed_las_source(source, tight);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().carried_status()->code, rpc::StatusCode::RESOURCE_EXHAUSTED);
    runtime::MemoryBudget room(las::parsed_las_bytes(text), [] { return std::size_t{0}; });
    auto weighed = parse_weighed_las_source(source, room);
    ASSERT_TRUE(weighed && *weighed);
  }
}

// Wide rows: the bound counts every number of every row, and for a wrapped text the numbers twice,
// since the rows of its lines and the merged records are held at once while they are merged.
TEST(LasSource, TheDocumentsBoundCountsEveryNumberOfWideRows) {
  constexpr int curves = 200;
  constexpr int records = 500;
  constexpr int per_line = 50;  // a wrapped record spreads over four lines
  testing::LasSample sample;
  sample.curves = "DEPT.M : d\n";
  for (int c = 1; c < curves; ++c) sample.curves += "C" + std::to_string(c) + ". : c\n";
  std::string flat;
  std::string wrapped;
  for (int r = 0; r < records; ++r) {
    flat += std::to_string(r);
    wrapped += std::to_string(r);
    for (int c = 1; c < curves; ++c) {
      flat += " 1.5";
      wrapped += (c % per_line == 0 ? "\n1.5" : " 1.5");
    }
    flat += "\n";
    wrapped += "\n";
  }
  constexpr std::size_t numbers = std::size_t{records} * curves * sizeof(double);
  struct Case {
    bool wrap;
    std::size_t floor;
  };
  for (const Case c : {Case{false, numbers}, Case{true, 2 * numbers}}) {
    sample.data = c.wrap ? wrapped : flat;
    std::string text = sample.text();
    if (c.wrap) text.replace(text.find("WRAP. NO"), 8, "WRAP. YES");
    auto parsed = las::parse_las(text);
    ASSERT_TRUE(parsed) << las::to_string(parsed.error());
    ASSERT_EQ(parsed->data.size(), std::size_t{records});
    EXPECT_GE(las::parsed_las_bytes(text), c.floor) << c.wrap;
    EXPECT_GE(las::parsed_las_bytes_by_lines(text), las::parsed_las_bytes(text)) << c.wrap;
  }
}

// The bound by line ends is never below the exact one, whatever the lines hold, and not so loose
// that ordinary logs fall back to the exact pass; a budget with room for the exact bound only
// still has the document made.
TEST(LasSource, TheBoundByLineEndsCoversTheExactOne) {
  const std::string rows = "0 1.5 2\n1 1.5 2\n2 1.5 2\n";
  const std::string datas[] = {
      rows,
      "\n\n" + rows + "\n  \n\t\n" + rows,             // blank lines before, between and after
      "0\t1.5\t2\r\n1\t1.5\t2\r\n",                    // tabs and CR LF
      "0 1\n1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1\n",  // a short first row, a wide one after
      "0 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1\n1 1\n",  // the wide one first
      "           0                   1\n",            // long blanks
  };
  for (const auto& data : datas) {
    testing::LasSample sample;
    sample.data = data;
    const std::string text = sample.text();
    const std::size_t exact = las::parsed_las_bytes(text);
    EXPECT_GE(las::parsed_las_bytes_by_lines(text), exact) << data;
  }
  testing::LasSample ordinary;
  ordinary.data.clear();
  for (int i = 0; i < 3000; ++i) ordinary.data += std::to_string(i) + ".25 12345.678901\n";
  const std::string text = ordinary.text();
  EXPECT_GT(las::parsed_las_bytes_by_lines(text), las::parsed_las_bytes(text));
  EXPECT_LE(las::parsed_las_bytes_by_lines(text), 3 * las::parsed_las_bytes(text));
  runtime::MemoryBudget exact_room(las::parsed_las_bytes(text), [] { return std::size_t{0}; });
  auto weighed = parse_weighed_las_source(LasSource{"P", text, std::nullopt, std::nullopt}, exact_room);
  ASSERT_TRUE(weighed) << weighed.error().message();
  EXPECT_TRUE(*weighed);
}

}  // namespace
}  // namespace tvk::borehole_logs
