// The document of a loaded source, and the WARN event that names the origin of a text that does
// not parse.
#include "server/borehole_logs/las_source.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "helpers/log/log.h"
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

}  // namespace
}  // namespace tvk::borehole_logs
