#include "helpers/log/filter.h"

#include <gtest/gtest.h>

namespace tvk::log {
namespace {

struct Case {
  const char* filter;
  Level level;
  const char* target;
  bool enabled;
};

TEST(Filter, DirectivesDecideByTheMostSpecificTarget) {
  const Case cases[] = {
      {"info", Level::Info, "a::b", true},
      {"info", Level::Debug, "a::b", false},
      {"INFO", Level::Warn, "x", true},
      {"debug", Level::Debug, "x", true},
      {"a=debug", Level::Debug, "a", true},
      {"a=debug", Level::Debug, "a::b::c", true},
      // Whole segments only: "a" does not cover "ab".
      {"a=debug", Level::Debug, "ab", false},
      {"a=debug", Level::Error, "b", false},  // no default level: other targets are off
      {"warn,a=debug", Level::Info, "b", false},
      {"warn,a=debug", Level::Debug, "a::x", true},
      {"a=trace,a::b=error", Level::Warn, "a::b::c", false},
      {"a::b=error,a=trace", Level::Warn, "a::b::c", false},
      {"a::b=error,a=trace", Level::Warn, "a::c", true},
      {"a=info,a=error", Level::Info, "a", false},  // the later of two equal directives wins
      {"a", Level::Trace, "a::b", true},            // a bare target enables everything of it
      {"trace,a=off", Level::Error, "a", false},
      {" info , tvk_borehole_server=debug ", Level::Debug, "tvk_borehole_server", true},
      {"", Level::Error, "x", true},  // no directive at all: errors only
      {"", Level::Warn, "x", false},
      {",,", Level::Error, "x", true},
  };
  for (const auto& c : cases) {
    auto f = Filter::parse(c.filter);
    ASSERT_TRUE(f) << c.filter;
    EXPECT_EQ(f->enabled(c.level, c.target), c.enabled)
        << "'" << c.filter << "' " << level_name(c.level) << " " << c.target;
  }
}

TEST(Filter, RefusesTextsThatAreNoFilter) {
  for (const char* text :
       {"a=loud", "=info", "a==info", "a:b=info", "a::=info", "::a", "a b", "a[span]=info", "verbose!", "a=\xe4"}) {
    EXPECT_FALSE(Filter::parse(text)) << text;
  }
}

}  // namespace
}  // namespace tvk::log
