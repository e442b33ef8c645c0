// 100,000 boreholes of one source system brought into a requested system: through the request's
// TransformationCache (as the handlers do, a new cache per request) against a bare OCTTransform
// loop over the same points with one transformation made beforehand; and 1,000 boreholes asked
// for in a system that cannot be made.

#include <benchmark/benchmark.h>
#include <ogr_srs_api.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "helpers/gdal/setup_gdal.h"
#include "helpers/gdal/transformation.h"

namespace {

constexpr int k_points = 100'000;
constexpr const char* k_source = "EPSG:25832";
constexpr const char* k_target = "EPSG:4326";

struct Record {
  std::string id;
  double northing;
  double easting;
  double elevation;
  std::string srs;
  double total_length;
};

std::vector<Record> boreholes() {
  std::vector<Record> records;
  records.reserve(k_points);
  for (int i = 0; i < k_points; ++i)
    records.push_back(
        Record{"BH-" + std::to_string(i), 5'600'000.0 + 3.0 * i, 400'000.0 + 1.5 * (i % 1000), 400.0, k_source, 100.0});
  return records;
}

void BM_CachedTransformation(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Record> records = boreholes();
    state.ResumeTiming();
    tvk::gdal::TransformationCache cache;  // one per request
    for (auto& r : records) {
      auto out = tvk::gdal::transform_points_to_srs_cached(cache, std::move(r), k_target);
      if (!out) state.SkipWithError(out.error().message.c_str());
      r = std::move(*out);
    }
    benchmark::DoNotOptimize(records.data());
  }
  state.SetItemsProcessed(state.iterations() * k_points);
}

void BM_BareOctTransform(benchmark::State& state) {
  OGRSpatialReferenceH source = OSRNewSpatialReference(nullptr);
  OGRSpatialReferenceH target = OSRNewSpatialReference(nullptr);
  OSRSetFromUserInput(source, k_source);
  OSRSetFromUserInput(target, k_target);
  OSRSetAxisMappingStrategy(source, OAMS_TRADITIONAL_GIS_ORDER);
  OSRSetAxisMappingStrategy(target, OAMS_TRADITIONAL_GIS_ORDER);
  OGRCoordinateTransformationH ct = OCTNewCoordinateTransformation(source, target);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Record> records = boreholes();
    state.ResumeTiming();
    for (auto& r : records) {
      double x = r.easting, y = r.northing;
      if (!OCTTransform(ct, 1, &x, &y, nullptr)) state.SkipWithError("OCTTransform failed");
      r.easting = x;
      r.northing = y;
    }
    benchmark::DoNotOptimize(records.data());
  }
  state.SetItemsProcessed(state.iterations() * k_points);
  OCTDestroyCoordinateTransformation(ct);
  OSRRelease(source);
  OSRRelease(target);
}

// A requested system that cannot be made, as a client may send it: every record fails. Fewer
// records, since each failure used to make the transformation anew.
void BM_CachedFailingTarget(benchmark::State& state) {
  constexpr int records_per_request = 1000;
  std::vector<Record> records = boreholes();
  records.resize(records_per_request);
  for (auto _ : state) {
    tvk::gdal::TransformationCache cache;  // one per request
    for (const auto& r : records) {
      auto out = tvk::gdal::transform_points_to_srs_cached(cache, r, "EPSG:999999");
      if (out) state.SkipWithError("EPSG:999999 was made");
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetItemsProcessed(state.iterations() * records_per_request);
}

// What the cache saves per record: making the transformation.
void BM_MakeTransformation(benchmark::State& state) {
  for (auto _ : state) {
    auto t = tvk::gdal::make_transformation(k_source, k_target);
    if (!t) state.SkipWithError(t.error().message.c_str());
    benchmark::DoNotOptimize(t);
  }
}

BENCHMARK(BM_MakeTransformation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareOctTransform)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CachedTransformation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CachedFailingTarget)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  auto dir = tvk::gdal::setup_gdal(std::nullopt, std::nullopt, std::nullopt, "bench0000000");
  if (!dir) {
    std::fprintf(stderr, "%s\n", dir.error().message.c_str());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
