// The cost that the OpenTelemetry layer adds to one log span on the thread that opens, enters,
// logs into and closes it: the layer's hooks are called as the subscriber calls them, on span
// records made the way the logging facility makes them. Exported spans are discarded.

#include <benchmark/benchmark.h>

#include "helpers/telemetry/log_bridge.h"

namespace {

using namespace tvk;
using namespace tvk::telemetry;

struct Discard : SpanExporter {
  Result<void> export_batch(std::span<const SpanData>, std::chrono::steady_clock::time_point) override { return {}; }
};

std::shared_ptr<OtelLayer> make_layer(Sampler sampler) {
  auto processor = std::move(*BatchSpanProcessor::start(std::make_unique<Discard>(), BatchConfig{}));
  return std::make_shared<OtelLayer>(std::make_shared<Tracer>(InstrumentationScope{"TVK-BOREHOLE-SERVER", ""}, sampler,
                                                              SpanLimits{}, std::move(processor)));
}

std::shared_ptr<log::SpanData> log_span(std::shared_ptr<log::SpanData> parent) {
  auto s = std::make_shared<log::SpanData>();
  s->id = 2;
  s->level = log::Level::Info;
  s->target = "tvk_borehole_server";
  s->name = "list_boreholes";
  s->location = std::source_location::current();
  s->parent = std::move(parent);
  s->layer_mask = 1;
  s->opened_at = std::chrono::system_clock::now();
  s->fields = {{"borehole_count", std::uint64_t{3}}, {"srs", std::string("EPSG:2056")}};
  return s;
}

// One span's life with the layer's hooks, or (layer null) without them: the baseline.
void span_life(OtelLayer* layer, const std::shared_ptr<log::SpanData>& parent) {
  auto s = log_span(parent);
  const log::Fields event_fields{{"rows", std::int64_t{3}}};
  const log::EventView event{log::Level::Info, "tvk_borehole_server",           "rows loaded",
                             event_fields,     std::source_location::current(), s.get()};
  if (layer) {
    layer->on_new_span(*s, 0);
    layer->on_enter(*s, 0);
    layer->on_event(event, 0);
    layer->on_exit(*s, 0);
    layer->on_close(*s, 0);
  }
  benchmark::DoNotOptimize(s);
}

void run(benchmark::State& state, OtelLayer* layer) {
  auto parent = log_span(nullptr);
  if (layer) layer->on_new_span(*parent, 0);
  for (auto _ : state) span_life(layer, parent);
  state.SetItemsProcessed(state.iterations());
}

void BM_LogSpanWithoutTelemetry(benchmark::State& state) { run(state, nullptr); }
void BM_LogSpanExported(benchmark::State& state) {
  static const auto layer = make_layer(Sampler{});
  const auto dropped = layer->tracer().processor().dropped();
  run(state, layer.get());
  state.counters["dropped"] = static_cast<double>(layer->tracer().processor().dropped() - dropped);
}
void BM_LogSpanSamplingOff(benchmark::State& state) {
  Sampler off;
  off.root = Sampler::Kind::AlwaysOff;
  static const auto layer = make_layer(off);
  run(state, layer.get());
}
BENCHMARK(BM_LogSpanWithoutTelemetry);
BENCHMARK(BM_LogSpanExported);
BENCHMARK(BM_LogSpanSamplingOff);

}  // namespace

BENCHMARK_MAIN();
