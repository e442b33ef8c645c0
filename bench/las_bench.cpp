// Throughput of reading and writing LAS text: a 100 MB log of one depth and 20 curves.
#include <benchmark/benchmark.h>

#include <vector>

#include "las_reader/las_reader.h"
#include "las_writer/las_writer.h"
#include "server/borehole_logs/testing/las_sample.h"

namespace {

using namespace tvk::las;

// Built on the first call and kept for the process, so both benchmarks work on the same text and
// pay for its generation once, outside their timed loops.
const std::string& sample() {
  static const std::string text = tvk::borehole_logs::testing::sample_las_text(100'000'000);
  return text;
}

void BM_parse_las(benchmark::State& state) {
  const std::string& text = sample();
  for (auto _ : state) {
    // The document is destroyed at the end of each pass, so the measured time includes freeing it.
    auto doc = parse_las(text);
    if (!doc) {
      state.SkipWithError("parse failed");
      break;
    }
    benchmark::DoNotOptimize(doc->data.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_parse_las)->Unit(benchmark::kMillisecond)->MinTime(3);

// The header and a plain data section of the same log, as the exports write it.
void BM_write_las(benchmark::State& state) {
  auto parsed = parse_las(sample());
  auto doc = las_document_from_parsed(*parsed);
  // A reference into `parsed`, which therefore has to outlive the loop.
  const std::vector<DataRow>& rows = parsed->data;
  const IndexRange range{rows.front().values[0], rows.back().values[0], 0.1};
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out;
    // Each pass starts from an empty string, so this one allocation is timed; the extra 4,096
    // bytes leave room for output somewhat longer than the sample.
    out.reserve(sample().size() + 4096);
    if (!write_las_header(out, *doc, range)) {
      state.SkipWithError("header failed");
      break;
    }
    out += "~A\n";
    for (const DataRow& row : rows) {
      // The first value stands without a leading space and each later one brings its own, so three
      // values give "a b c".
      append_las_number(out, row.values[0], doc->precision);
      for (std::size_t i = 1; i < row.values.size(); ++i) {
        out += ' ';
        append_las_number(out, row.values[i], doc->precision);
      }
      out += '\n';
    }
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  // Throughput counts the bytes written in one pass, not the size of the sample.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_write_las)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
