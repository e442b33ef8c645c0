#include "helpers/log/log.h"

#include <gtest/gtest.h>

namespace tvk::log {
namespace {

TEST(LogCapture, RecordsEventsWithTheirSpanChain) {
  ScopedCapture capture;
  auto outer = Span::open(Level::Info, "t", "outer");
  auto g1 = outer.enter();
  auto inner = Span::open(Level::Info, "t", "inner", {{"n", std::int64_t{1}}});
  {
    auto g2 = inner.enter();
    event(Level::Warn, "x::y", "hello", {{"k", std::string("v")}});
  }
  event(Level::Error, "x", "after");
  auto events = capture.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].message, "hello");
  EXPECT_EQ(events[0].spans, (std::vector<std::string>{"outer", "inner"}));
  EXPECT_EQ(events[1].spans, (std::vector<std::string>{"outer"}));
  EXPECT_EQ(capture.events_of("x::y").size(), 1u);
}

}  // namespace
}  // namespace tvk::log
