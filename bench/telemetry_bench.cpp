// The cost that telemetry adds to the threads that finish spans: the tracer's start and end of a
// span (identifiers, sampling, limits, queueing), and the hand-over to the batch processor alone.
// Spans go to an exporter that discards them, so the figures are those of the request path.

#include <benchmark/benchmark.h>

#include "helpers/telemetry/tracer.h"

namespace {

using namespace tvk::telemetry;

struct Discard : SpanExporter {
  tvk::Result<void> export_batch(std::span<const SpanData>, std::chrono::steady_clock::time_point) override {
    return {};
  }
};

// A queue that holds every span of one run, so that the figures are those of queueing, not of
// dropping; the batch thread still exports (and discards) full batches meanwhile.
constexpr std::size_t kQueue = 1 << 20;
constexpr std::int64_t kIterations = 100'000;  // per thread: 8 threads stay below kQueue
const BatchConfig kConfig{kQueue, std::chrono::hours(1), 512, std::chrono::seconds(30)};

// A processor whose queue memory has been touched once, so that page faults stay out of the runs.
std::unique_ptr<BatchSpanProcessor> warm_processor() {
  auto processor = std::move(*BatchSpanProcessor::start(std::make_unique<Discard>(), kConfig));
  for (std::size_t i = 0; i < kQueue; ++i) processor->on_end(SpanData{});
  processor->force_flush(std::chrono::seconds(30));
  return processor;
}

std::shared_ptr<Tracer> make_tracer(Sampler sampler) {
  auto processor = warm_processor();
  return std::make_shared<Tracer>(InstrumentationScope{"TVK-BOREHOLE-SERVER", ""}, sampler, SpanLimits{},
                                  std::move(processor));
}

// A span as a handler's span looks: a few attributes and one event.
SpanData typical_span(const Tracer& tracer, const SpanContext* parent) {
  SpanData s;
  s.context = tracer.start_span(parent);
  if (parent) s.parent_span_id = parent->span_id;
  s.name = "list_boreholes";
  s.start = Clock::now();
  s.attributes = {{"code.file.path", std::string("server/handlers/list_boreholes.cpp")},
                  {"code.module.name", std::string("tvk_borehole_server")},
                  {"code.line.number", std::int64_t{42}},
                  {"thread.id", std::int64_t{1234}},
                  {"thread.name", std::string("tvk-blocking")},
                  {"busy_ns", std::int64_t{1000}},
                  {"idle_ns", std::int64_t{2000}}};
  s.events.push_back({"rows loaded", Clock::now(), {{"rows", std::int64_t{3}}}, 0});
  s.end = Clock::now();
  return s;
}

// The whole per-span work of the tracer, sampled, on 1 to 8 threads at once.
void BM_SampledSpan(benchmark::State& state) {
  // One tracer for all runs and threads (a function-local static is made once, thread-safely).
  static const std::shared_ptr<Tracer> tracer = make_tracer(Sampler{});
  const SpanContext parent = tracer->start_span(nullptr);
  const auto dropped_before = tracer->processor().dropped();
  for (auto _ : state) tracer->end_span(typical_span(*tracer, &parent));
  state.SetItemsProcessed(state.iterations());
  state.counters["dropped"] = static_cast<double>(tracer->processor().dropped() - dropped_before);
  if (state.thread_index() == 0) tracer->processor().force_flush(std::chrono::seconds(30));
}
BENCHMARK(BM_SampledSpan)->ThreadRange(1, 8)->UseRealTime()->Iterations(kIterations);

// The same span with sampling off: what the span costs when nothing is exported.
void BM_UnsampledSpan(benchmark::State& state) {
  Sampler off;
  off.root = Sampler::Kind::AlwaysOff;
  auto tracer = make_tracer(off);
  for (auto _ : state) tracer->end_span(typical_span(*tracer, nullptr));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnsampledSpan);

// Building the span data alone, with no tracer work after it: the baseline of the two above.
void BM_SpanDataOnly(benchmark::State& state) {
  Sampler off;
  off.root = Sampler::Kind::AlwaysOff;
  auto tracer = make_tracer(off);
  for (auto _ : state) benchmark::DoNotOptimize(typical_span(*tracer, nullptr));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpanDataOnly);

// The hand-over to the batch processor alone (the queue push and the batch wake-up).
void BM_Enqueue(benchmark::State& state) {
  static const std::shared_ptr<BatchSpanProcessor> processor = warm_processor();
  SpanData span;
  span.name = "x";
  const auto dropped_before = processor->dropped();
  for (auto _ : state) processor->on_end(span);
  state.SetItemsProcessed(state.iterations());
  state.counters["dropped"] = static_cast<double>(processor->dropped() - dropped_before);
  if (state.thread_index() == 0) processor->force_flush(std::chrono::seconds(30));
}
BENCHMARK(BM_Enqueue)->ThreadRange(1, 8)->UseRealTime()->Iterations(kIterations);

}  // namespace

BENCHMARK_MAIN();
