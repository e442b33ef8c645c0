/*
 * Tests the path from spans and events to their two receivers, the test capture and the installed
 * layers. The first test relies on a capture alone to open spans; the second installs two
 * recording layers with different filters and compares the complete sequence of lines each one
 * received. The subscriber can be installed only once per process, which is why a single test does
 * it.
 */
#include "helpers/log/log.h"

#include <gtest/gtest.h>

#include <thread>

#include "helpers/log/console.h"
#include "helpers/log/subscriber.h"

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
  // The guard g2 is gone but the handle inner still lives: the chain depends on what is entered,
  // not on what is open.
  event(Level::Error, "x", "after");
  auto events = capture.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].message, "hello");
  EXPECT_EQ(events[0].spans, (std::vector<std::string>{"outer", "inner"}));
  EXPECT_EQ(events[1].spans, (std::vector<std::string>{"outer"}));
  EXPECT_EQ(capture.events_of("x::y").size(), 1u);
}

// Records what a layer sees, with the console's plain format for events.
struct Recorder : Layer {
  // The log has no lock; the test joins its second thread before it touches the log again.
  explicit Recorder(Filter f) : filter(std::move(f)) {}
  bool enabled(Level level, std::string_view target) const override { return filter.enabled(level, target); }
  void on_new_span(SpanData& s, std::size_t) override { log.push_back("open " + s.name); }
  void on_close(SpanData& s, std::size_t) override { log.push_back("close " + s.name); }
  void on_event(const EventView& e, std::size_t slot) override {
    auto line = format_console_line({}, e, slot, false);
    // Cuts after the first space only, so the padding of a shorter level name stays, as in "
    // WARN".
    log.push_back(line.substr(line.find(' ') + 1));  // without the time
  }
  Filter filter;
  std::vector<std::string> log;
};

// One test installs the process-wide subscriber (each test runs in a process of its own).
TEST(Subscriber, EachLayerSeesOnlyWhatItsFilterEnables) {
  auto console = std::make_shared<Recorder>(*Filter::parse("info,db=debug"));
  auto export_layer = std::make_shared<Recorder>(Filter::at_least(Level::Warn));
  ASSERT_TRUE(install_subscriber({console, export_layer}));
  EXPECT_FALSE(install_subscriber({}));

  EXPECT_FALSE(enabled(Level::Debug, "server"));
  EXPECT_TRUE(enabled(Level::Debug, "db::pool"));
  {
    auto request = Span::open(Level::Info, "server", "request", {{"id", std::int64_t{7}}});
    auto g = request.enter();
    // Debug is below the console's default of info and below the export layer's Warn, so no layer
    // wants it and the handle is disabled.
    EXPECT_FALSE(Span::open(Level::Debug, "server", "quiet").is_enabled());
    // Passes through db=debug for the console alone; the export layer gets neither this span nor
    // the Info one.
    auto query = Span::open(Level::Debug, "db", "query");
    auto gq = query.enter();
    query.record("rows", std::uint64_t{3});
    event(Level::Warn, "db", "slow");
    event(Level::Debug, "server", "dropped");
    // The current span travels to another thread when entered there.
    std::thread([span = Span::current()] {
      auto g2 = span.enter();
      event(Level::Error, "worker", "failed");
    }).join();
  }
  EXPECT_EQ(console->log, (std::vector<std::string>{
                              "open request", "open query", " WARN request{id=7}:query{rows=3}: db: slow\n",
                              "ERROR request{id=7}:query{rows=3}: worker: failed\n", "close query", "close request"}));
  // Both events reach this layer, but without a span prefix, since its filter enabled neither
  // span.
  EXPECT_EQ(export_layer->log, (std::vector<std::string>{" WARN db: slow\n", "ERROR worker: failed\n"}));
}

}  // namespace
}  // namespace tvk::log
