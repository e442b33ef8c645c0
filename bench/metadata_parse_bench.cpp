// Throughput of reading metadata documents (MB/s of JSON text), as the datastore does for every
// borehole, layer and layer-lithology row.

#include <benchmark/benchmark.h>

#include <string>

#include "core/metadata.h"

namespace {

// One entry of each value kind, with positions and a nested link: the mix of a stored document.
std::string typical_document(int copies) {
  const std::string entries[] = {
      R"({"label":"metadata.drilling_company","type":"literal_string","value":"Bohr & Söhne GmbH","positions":["masterData"]})",
      R"({"label":"metadata.purpose","type":"translatable_string","value":"purpose.groundwater","positions":["metadata","masterData"]})",
      R"({"label":"metadata.depth_final","type":"float","value":143.25})",
      R"({"label":"metadata.archive_number","type":"integer","value":20230117,"positions":["metadata"]})",
      R"({"label":"metadata.confidential","type":"bool","value":false,"positions":[]})",
      R"({"label":"metadata.drilled_at","type":"timestamp","value":"2021-06-14T08:30:00.250"})",
      R"({"label":"metadata.approved_on","type":"date","value":"2021-07-01","positions":[{"masterData":null}]})",
      R"({"label":"metadata.report","type":"link","value":{"href":"https://archive.example.org/reports/2021/bh-0815.pdf","label":{"type":"translatable_string","value":"report.final"}}})",
  };
  std::string doc = "[";
  for (int i = 0; i < copies; ++i) {
    for (const std::string& e : entries) {
      if (doc.size() > 1) doc += ", ";
      doc += e;
    }
  }
  doc += "]";
  return doc;
}

void BM_ParseMetadataDocument(benchmark::State& state) {
  std::string jsonb(1, '\x01');
  jsonb += typical_document(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto doc = tvk::read_metadata_document<tvk::BoreholeMetadataCategory>(jsonb);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(jsonb.size()));
}
// One copy is a borehole's document of eight entries (about 1 KB); more copies, larger documents.
BENCHMARK(BM_ParseMetadataDocument)->Arg(1)->Arg(16);

}  // namespace

BENCHMARK_MAIN();
