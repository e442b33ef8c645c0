/*
 * Runs a tracer against a real batch processor whose exporter copies spans into a vector of the
 * fixture. A span goes from end_span through the processor to export_batch, so a test flushes
 * first and then reads the vector under the fixture's mutex.
 */
#include "helpers/telemetry/tracer.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace tvk::telemetry {
namespace {

// Keeps what it is given.
struct Recorder : SpanExporter {
  // Borrowed from the fixture, whose members outlive the tracer made inside a test body.
  std::mutex* mutex;
  std::vector<SpanData>* spans;
  Recorder(std::mutex* m, std::vector<SpanData>* s) : mutex(m), spans(s) {}
  Result<void> export_batch(std::span<const SpanData> batch, std::chrono::steady_clock::time_point) override {
    std::lock_guard lock(*mutex);
    spans->insert(spans->end(), batch.begin(), batch.end());
    return {};
  }
};

struct TracerTest : ::testing::Test {
  std::mutex mutex;
  std::vector<SpanData> exported;

  Tracer make(Sampler sampler, SpanLimits limits = {}) {
    auto processor = BatchSpanProcessor::start(std::make_unique<Recorder>(&mutex, &exported), BatchConfig{});
    return Tracer(InstrumentationScope{"scope", ""}, sampler, limits, std::move(*processor));
  }
};

TEST_F(TracerTest, ChildrenInheritTraceStateAndDecision) {
  Tracer tracer = make(Sampler{});
  SpanContext remote;
  // One byte set in each id makes the context valid; start_span would otherwise ignore the parent
  // and begin a new trace.
  remote.trace_id[3] = 7;
  remote.span_id[1] = 9;
  remote.remote = true;
  remote.trace_state = "vendor=1";
  const SpanContext child = tracer.start_span(&remote);
  EXPECT_EQ(child.trace_id, remote.trace_id);
  EXPECT_NE(child.span_id, remote.span_id);
  EXPECT_TRUE(is_valid(child.span_id));
  EXPECT_EQ(child.trace_state, "vendor=1");
  EXPECT_FALSE(child.sampled());  // the remote parent was not sampled
  EXPECT_FALSE(child.remote);

  const SpanContext root = tracer.start_span(nullptr);
  EXPECT_TRUE(root.is_valid());
  EXPECT_TRUE(root.sampled());
  EXPECT_NE(root.trace_id, tracer.start_span(nullptr).trace_id);
}

TEST_F(TracerTest, OnlySampledSpansAreQueuedAndLimitsApply) {
  SpanLimits limits;
  limits.attributes = 2;
  limits.events = 1;
  limits.attributes_per_event = 1;
  Tracer tracer = make(Sampler{}, limits);
  SpanData kept;
  kept.context = tracer.start_span(nullptr);
  kept.name = "kept";
  // One attribute over the limit of 2; below, two events against a limit of 1, and two attributes
  // in e1 against 1. Each excess shows up as a dropped count of 1.
  kept.attributes = {{"a", true}, {"b", std::int64_t{2}}, {"c", 3.0}};
  kept.events = {{"e1", Clock::now(), {{"x", true}, {"y", false}}, 0}, {"e2", Clock::now(), {}, 0}};
  SpanData unsampled;
  unsampled.name = "unsampled";  // trace flags 0
  tracer.end_span(kept);
  tracer.end_span(unsampled);
  // Flush before taking the lock: export_batch needs the same mutex and would wait on it.
  ASSERT_TRUE(tracer.processor().force_flush(std::chrono::seconds(5)));
  std::lock_guard lock(mutex);
  ASSERT_EQ(exported.size(), 1u);
  const SpanData& s = exported[0];
  EXPECT_EQ(s.name, "kept");
  EXPECT_EQ(s.attributes.size(), 2u);
  EXPECT_EQ(s.dropped_attributes, 1u);
  ASSERT_EQ(s.events.size(), 1u);
  EXPECT_EQ(s.dropped_events, 1u);
  EXPECT_EQ(s.events[0].attributes.size(), 1u);
  EXPECT_EQ(s.events[0].dropped_attributes, 1u);
  ASSERT_NE(s.scope, nullptr);
  EXPECT_EQ(s.scope->name, "scope");
}

}  // namespace
}  // namespace tvk::telemetry
