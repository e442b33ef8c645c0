// The export thread's work per batch of 512 spans shaped like a request's spans (eleven
// attributes, one event of five fields): the OTLP request built and encoded, and the trace-file
// text written.

#include <benchmark/benchmark.h>

#include <google/protobuf/arena.h>

#include "helpers/telemetry/file_exporter.h"
#include "helpers/telemetry/otlp_convert.h"
#include "opentelemetry/proto/collector/trace/v1/trace_service.pb.h"

namespace {

using namespace tvk::telemetry;

// Builds the fixed input that both benchmarks read. Apart from the clock readings and the low id
// byte, every span is alike, so the work per span stays even from run to run.
std::vector<SpanData> request_like_batch() {
  // One scope object serves all 512 spans; each holds a shared_ptr to it, so it lives as long as
  // the batch.
  auto scope = std::make_shared<const InstrumentationScope>(InstrumentationScope{"tvk_borehole_server", "3.18.1"});
  std::vector<SpanData> batch(512);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    SpanData& s = batch[i];
    s.context.trace_id[0] = 0x4b;
    // The cast wraps at 256: i = 0 and i = 256 both give 1, so ids repeat within the batch.
    s.context.span_id[7] = static_cast<std::uint8_t>(i + 1);
    s.context.trace_flags = 1;
    s.parent_span_id[0] = 0x0f;
    s.name = "/tvk_borehole.BoreholeService/GetBoreholeCount";
    s.kind = SpanKind::Server;
    s.start = Clock::now();
    // A fixed length of 200 µs, whatever the clock read; the event below reuses s.start, so start
    // must be set first.
    s.end = s.start + std::chrono::microseconds(200);
    s.scope = scope;
    s.attributes = {{"method", std::string("POST")},
                    {"uri", std::string("https://127.0.0.1:35987/tvk_borehole.BoreholeService/GetBoreholeCount")},
                    {"version", std::string("HTTP/2.0")},
                    {"trace_id", std::string("4bf92f3577b34da6a3ce929d0e0e4736")},
                    {"code.file.path", std::string("/work/main/helpers/log/request_span.cpp")},
                    {"code.module.name", std::string("tvk_helper::opentelemetry_helper")},
                    {"code.line.number", std::int64_t{51}},
                    {"thread.id", std::int64_t{32047}},
                    {"thread.name", std::string("tvk_borehole_se")},
                    {"busy_ns", std::int64_t{180089}},
                    {"idle_ns", std::int64_t{27684}}};
    // The event's name and its four attributes are the five fields.
    s.events = {SpanEvent{"response failed",
                          s.start,
                          {{"level", std::string("ERROR")},
                           {"target", std::string("tvk_borehole_server::serving")},
                           {"classification", std::string("Code: 3")},
                           {"latency", std::string("0 ms")}},
                          0}};
  }
  return batch;
}

// The batch and resource are made before the loop, so their cost is not timed.
void BM_OtlpRequest(benchmark::State& state) {
  const auto batch = request_like_batch();
  Resource resource;
  resource.attributes = {{"service.name", std::string("TVK-BOREHOLE-SERVER")}};
  std::string wire;
  for (auto _ : state) {
    // A new arena each iteration owns the request and frees it at the end of the body, so both
    // allocation and release are timed.
    google::protobuf::Arena arena;
    auto* request =
        google::protobuf::Arena::CreateMessage<opentelemetry::proto::collector::trace::v1::ExportTraceServiceRequest>(
            &arena);
    fill_export_request(*request, resource, batch);
    wire.clear();
    request->SerializeToString(&wire);
    benchmark::DoNotOptimize(wire.data());
  }
  // Counts spans, not batches: 1,000 iterations report 512,000 items.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(batch.size()));
}
BENCHMARK(BM_OtlpRequest);

void BM_TraceFileText(benchmark::State& state) {
  const auto batch = request_like_batch();
  for (auto _ : state) {
    // The callback takes each text in place of a file write, so no disk time is measured.
    auto left_out = trace_texts(batch, "TVK-BOREHOLE-SERVER", kMaxTraceFileBytes, [](const std::string& text) {
      benchmark::DoNotOptimize(text.data());
      return tvk::Result<void>{};
    });
    benchmark::DoNotOptimize(left_out);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(batch.size()));
}
BENCHMARK(BM_TraceFileText);

}  // namespace

// Defines main, so it must stand outside the unnamed namespace.
BENCHMARK_MAIN();
