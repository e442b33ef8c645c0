#include "helpers/telemetry/batch_span_processor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "helpers/log/log.h"
#include "helpers/telemetry/testing/scoped_env.h"

namespace tvk::telemetry {
namespace {

using namespace std::chrono_literals;

// Counts what it exports; while `hold` is set, an export waits until it is released.
struct Exports {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::size_t> batch_sizes;
  std::vector<std::string> names;
  bool hold = false;
  bool in_export = false;

  std::size_t total() {
    std::lock_guard lock(mutex);
    std::size_t n = 0;
    for (auto b : batch_sizes) n += b;
    return n;
  }
  bool wait_for_total(std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, timeout, [&] {
      std::size_t t = 0;
      for (auto b : batch_sizes) t += b;
      return t >= n;
    });
  }
  void wait_until_exporting() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return in_export; });
  }
  void release() {
    std::lock_guard lock(mutex);
    hold = false;
    cv.notify_all();
  }
};

struct TestExporter : SpanExporter {
  Exports* out;
  explicit TestExporter(Exports* o) : out(o) {}
  Result<void> export_batch(std::span<const SpanData> batch, std::chrono::steady_clock::time_point) override {
    std::unique_lock lock(out->mutex);
    out->in_export = true;
    out->cv.notify_all();
    out->cv.wait(lock, [&] { return !out->hold; });
    out->batch_sizes.push_back(batch.size());
    for (const auto& s : batch) out->names.push_back(s.name);
    out->cv.notify_all();
    return {};
  }
};

struct FailingExporter : SpanExporter {
  Result<void> export_batch(std::span<const SpanData>, std::chrono::steady_clock::time_point) override {
    return unexpected(Error::make("disk full"));
  }
};

SpanData span(std::string name) {
  SpanData s;
  s.name = std::move(name);
  return s;
}

std::unique_ptr<BatchSpanProcessor> start(Exports& exports, BatchConfig config) {
  auto p = BatchSpanProcessor::start(std::make_unique<TestExporter>(&exports), config);
  EXPECT_TRUE(p.has_value());
  return std::move(*p);
}

// Stops the processor on a thread of its own, so that a stop that hangs fails the test after
// `limit` instead of hanging the suite (the hung thread is then left behind).
bool stops_within(std::unique_ptr<BatchSpanProcessor> p, std::chrono::seconds limit) {
  auto stopped = std::make_shared<std::promise<void>>();
  auto done = stopped->get_future();
  std::thread([p = std::move(p), stopped]() mutable {
    p.reset();
    stopped->set_value();
  }).detach();
  return done.wait_for(limit) == std::future_status::ready;
}

TEST(BatchConfig, VariablesAndDefaults) {
  {
    testing::ScopedEnv env;
    for (const char* v : {"OTEL_BSP_MAX_QUEUE_SIZE", "OTEL_BSP_SCHEDULE_DELAY", "OTEL_BSP_MAX_EXPORT_BATCH_SIZE",
                          "OTEL_BSP_EXPORT_TIMEOUT"})
      env.unset(v);
    const BatchConfig c = BatchConfig::from_env();
    EXPECT_EQ(c.max_queue_size, 2048u);
    EXPECT_EQ(c.schedule_delay, 5000ms);
    EXPECT_EQ(c.max_export_batch_size, 512u);
    EXPECT_EQ(c.export_timeout, 30000ms);
  }
  testing::ScopedEnv env;
  env.set("OTEL_BSP_MAX_QUEUE_SIZE", "100")
      .set("OTEL_BSP_SCHEDULE_DELAY", "250")
      .set("OTEL_BSP_MAX_EXPORT_BATCH_SIZE", "500")  // more than the queue: cut to it
      .set("OTEL_BSP_EXPORT_TIMEOUT", "soon");       // unreadable: the default
  const BatchConfig c = BatchConfig::from_env();
  EXPECT_EQ(c.max_queue_size, 100u);
  EXPECT_EQ(c.schedule_delay, 250ms);
  EXPECT_EQ(c.max_export_batch_size, 100u);
  EXPECT_EQ(c.export_timeout, 30000ms);
  env.set("OTEL_BSP_MAX_QUEUE_SIZE", "0");
  EXPECT_EQ(BatchConfig::from_env().max_queue_size, 2048u);
}

TEST(BatchSpanProcessor, AFullBatchGoesOutAtOnceAndTheRestOnTheTimer) {
  Exports exports;
  auto p = start(exports, BatchConfig{100, 300ms, 3, 30000ms});
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 4; ++i) p->on_end(span("s" + std::to_string(i)));
  ASSERT_TRUE(exports.wait_for_total(3, 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 300ms) << "a full batch waited for the timer";
  ASSERT_TRUE(exports.wait_for_total(4, 5s));  // the fourth on the timer
  std::lock_guard lock(exports.mutex);
  EXPECT_EQ(exports.batch_sizes, (std::vector<std::size_t>{3, 1}));
  EXPECT_EQ(exports.names, (std::vector<std::string>{"s0", "s1", "s2", "s3"}));
}

// Sizes that cannot work are taken as the nearest that can: a queue of at least one cell, a batch
// of at least one span and at most the queue, so that a full batch still goes out at once.
TEST(BatchSpanProcessor, SizesThatCannotWorkAreTakenAsTheNearestThatCan) {
  struct Case {
    std::size_t queue, batch, spans;
  };
  for (const Case c : {Case{0, 0, 1}, Case{4, 0, 4}, Case{4, 100, 4}}) {
    SCOPED_TRACE("queue of " + std::to_string(c.queue) + ", batch of " + std::to_string(c.batch));
    Exports exports;
    auto p = start(exports, BatchConfig{c.queue, 1h, c.batch, 30000ms});
    for (std::size_t i = 0; i < c.spans; ++i) p->on_end(span("s" + std::to_string(i)));
    EXPECT_TRUE(exports.wait_for_total(c.spans, 5s)) << "no full batch went out";
    EXPECT_TRUE(p->force_flush(5s));
    EXPECT_EQ(exports.total() + p->dropped(), c.spans);
    EXPECT_EQ(p->dropped(), 0u);
    EXPECT_TRUE(stops_within(std::move(p), 5s));
  }
}

// A queue of one cell keeps, drops and counts spans as a larger one does.
TEST(BatchSpanProcessor, AFullQueueDropsSpansCountsThemAndReportsOnce) {
  for (std::size_t queue_size : {4, 1}) {
    SCOPED_TRACE("queue of " + std::to_string(queue_size));
    log::ScopedCapture capture;
    Exports exports;
    exports.hold = true;
    auto p = start(exports, BatchConfig{queue_size, 1h, 1, 30000ms});
    p->on_end(span("first"));
    exports.wait_until_exporting();                        // the thread is stuck in the export of "first"
    for (int i = 0; i < 10; ++i) p->on_end(span("more"));  // returns at once although the export hangs
    EXPECT_EQ(p->dropped(), 10 - queue_size);
    exports.release();
    // EXPECT, not ASSERT: the processor must still be stopped by `stops_within`.
    EXPECT_TRUE(p->force_flush(5s));
    {
      std::lock_guard lock(exports.mutex);
      EXPECT_EQ(exports.names.size(), 1 + queue_size) << "the queued spans were kept";
    }
    for (int i = 0; i < 10; ++i) p->on_end(span("again"));  // may drop again: reported only once
    EXPECT_TRUE(p->force_flush(5s));
    EXPECT_EQ(exports.total() + p->dropped(), 21u);
    int reports = 0;
    for (const auto& e : capture.events_of("opentelemetry_sdk"))
      reports += e.level == log::Level::Warn && e.message.find("queue is full") != std::string::npos;
    EXPECT_EQ(reports, 1);
    EXPECT_TRUE(stops_within(std::move(p), 5s));
  }
}

TEST(BatchSpanProcessor, SpansPastTheByteBoundAreDroppedAsByAFullQueueAndTheNextAfterAnExportIsKept) {
  log::ScopedCapture capture;
  Exports exports;
  exports.hold = true;
  auto p = start(exports, BatchConfig{2048, 10ms, 512, 30000ms});  // the bytes fill up first
  const auto big = [](std::string name) {
    SpanData s = span(std::move(name));
    s.events.push_back({"Failed to execute query", Clock::now(), {{"query", std::string(6 << 20, 'x')}}, 0});
    return s;
  };
  p->on_end(span("first"));
  exports.wait_until_exporting();  // held there: what follows stays queued
  for (const char* name : {"big 1", "big 2", "big 3", "big 4"}) p->on_end(big(name));
  p->on_end(span("small"));  // a span that still fits goes in
  EXPECT_EQ(p->dropped(), 2u) << "16 MiB hold two spans of 6 MiB";
  exports.release();
  ASSERT_TRUE(p->force_flush(5s));
  p->on_end(big("big 5"));
  p->on_end(big("big 6"));
  ASSERT_TRUE(p->force_flush(5s));
  EXPECT_EQ(p->dropped(), 2u);
  {
    std::lock_guard lock(exports.mutex);
    EXPECT_EQ(exports.names, (std::vector<std::string>{"first", "big 1", "big 2", "small", "big 5", "big 6"}));
  }
  int reports = 0;
  for (const auto& e : capture.events_of("opentelemetry_sdk"))
    reports += e.level == log::Level::Warn && e.message.find("queue is full") != std::string::npos;
  EXPECT_EQ(reports, 1);
}

TEST(BatchSpanProcessor, TheBytesOfASpanAFullQueueRefusesAreGivenBack) {
  Exports exports;
  exports.hold = true;
  auto p = start(exports, BatchConfig{4, 1h, 1, 30000ms});
  const auto with_bytes = [](std::size_t bytes) {
    SpanData s = span("x");
    s.attributes = {{"query", std::string(bytes, 'q')}};
    return s;
  };
  const auto hold_the_export_of = [&](std::string name) {
    {
      std::lock_guard lock(exports.mutex);
      exports.hold = true;
      exports.in_export = false;
    }
    p->on_end(span(std::move(name)));
    exports.wait_until_exporting();  // what follows stays queued
  };
  hold_the_export_of("first");
  // Four of 1 MiB are queued; the queue refuses six, far below the byte bound.
  for (int i = 0; i < 10; ++i) p->on_end(with_bytes(1 << 20));
  EXPECT_EQ(p->dropped(), 6u);
  exports.release();
  EXPECT_TRUE(p->force_flush(5s));
  // 14 MiB fit in an empty queue, but not beside 6 MiB that were never given back.
  hold_the_export_of("second");
  for (int i = 0; i < 4; ++i) p->on_end(with_bytes(7 << 19));
  EXPECT_EQ(p->dropped(), 6u);
  exports.release();
  EXPECT_TRUE(p->force_flush(5s));
  EXPECT_EQ(exports.total(), 10u);
  EXPECT_TRUE(stops_within(std::move(p), 5s));
}

// Every text of a span, wherever it sits, counts against the queue's bytes.
TEST(SpanBytes, CountEveryTextOfASpan) {
  const std::string text(1 << 20, 't');
  const SpanData base;
  struct Case {
    const char* where;
    void (*put)(SpanData&, const std::string&);
  };
  const Case cases[] = {
      {"name", [](SpanData& s, const std::string& t) { s.name = t; }},
      {"trace state", [](SpanData& s, const std::string& t) { s.context.trace_state = t; }},
      {"status message", [](SpanData& s, const std::string& t) { s.status.message = t; }},
      {"attribute key",
       [](SpanData& s, const std::string& t) {
         s.attributes = {{t, true}};
       }},
      {"attribute value",
       [](SpanData& s, const std::string& t) {
         s.attributes = {{"k", t}};
       }},
      {"event name",
       [](SpanData& s, const std::string& t) {
         s.events = {{t, Clock::now(), {}, 0}};
       }},
      {"event attribute",
       [](SpanData& s, const std::string& t) {
         s.events = {{"e", Clock::now(), {{"k", t}}, 0}};
       }},
      {"link trace state",
       [](SpanData& s, const std::string& t) {
         SpanLink link;
         link.context.trace_state = t;
         s.links.push_back(std::move(link));
       }},
      {"link attribute",
       [](SpanData& s, const std::string& t) {
         SpanLink link;
         link.attributes.push_back({"k", t});
         s.links.push_back(std::move(link));
       }},
  };
  for (const Case& c : cases) {
    SpanData s = base;
    c.put(s, text);
    EXPECT_GE(span_bytes(s), span_bytes(base) + text.size()) << c.where;
  }
}

TEST(BatchSpanProcessor, ManyProducersLoseNothingThatWasNotCounted) {
  struct Case {
    std::size_t queue, batch;
  };
  for (const Case c : {Case{512, 64}, Case{1, 1}}) {
    SCOPED_TRACE("queue of " + std::to_string(c.queue));
    Exports exports;
    auto p = start(exports, BatchConfig{c.queue, 10ms, c.batch, 30000ms});
    constexpr int kThreads = 8, kEach = 5000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < kEach; ++i) p->on_end(span("x"));
      });
    for (auto& t : threads) t.join();
    EXPECT_TRUE(p->force_flush(10s));
    EXPECT_EQ(exports.total() + p->dropped(), std::size_t{kThreads * kEach});
    EXPECT_TRUE(stops_within(std::move(p), 5s));
  }
}

TEST(BatchSpanProcessor, AFailedExportIsLoggedAndTheProcessorGoesOn) {
  log::ScopedCapture capture;
  auto p = BatchSpanProcessor::start(std::make_unique<FailingExporter>(), BatchConfig{});
  ASSERT_TRUE(p.has_value());
  (*p)->on_end(span("a"));
  ASSERT_TRUE((*p)->force_flush(5s));
  (*p)->on_end(span("b"));
  ASSERT_TRUE((*p)->force_flush(5s));
  int failures = 0;
  for (const auto& e : capture.events_of("opentelemetry_sdk")) failures += e.level == log::Level::Error;
  EXPECT_EQ(failures, 2);
}

TEST(BatchSpanProcessor, TheThreadCarriesItsName) {
  Exports exports;
  auto p = start(exports, BatchConfig{});
  std::string name;
  // The export thread is the only one besides this; find it by name in /proc.
  for (int attempt = 0; attempt < 100 && name.empty(); ++attempt) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(entry.path() / "comm");
      std::string n;
      std::getline(comm, n);
      if (n.rfind("OpenTelemetry", 0) == 0) name = n;
    }
    if (name.empty()) std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(name, std::string(kBatchThreadName).substr(0, 15));
}

}  // namespace
}  // namespace tvk::telemetry
