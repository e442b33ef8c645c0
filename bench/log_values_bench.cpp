// GetLogValuesForBoreholes of one curve from each of 20 stored LAS texts of 5 MB, through a gRPC
// client over TLS, against the loader's statements sent with libpq and reading the curve with the LAS
// reader, in one run. Prints the medians, their ratio and the transport's share (the call through
// gRPC less the handler alone with its replies kept in memory).
//
//   build/rel/bench/tvk_log_values_bench [rounds]
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "bench/bench_support.h"
#include "las_reader/las_reader.h"
#include "server/borehole_logs/testing/las_sample.h"

namespace {

using Clock = std::chrono::steady_clock;
// Three checks rest on this count: the rows of the raw select, the reply items of the handler, and
// the range of ids the texts are stored under.
constexpr int kBoreholes = 20;
constexpr std::size_t kLasBytes = 5u << 20;

using tvk::bench::fail;
using tvk::bench::median;

// Adding 100 keeps the ids at one width, BH-100 to BH-119, so their order as text is also their
// order as numbers.
std::string id(int i) { return "BH-" + std::to_string(100 + i); }

// The loader's statements, sent by hand, then each text parsed and its curve read.
double raw_seconds(PGconn* conn, std::size_t& samples) {
  std::vector<std::string> ids;
  for (int i = 0; i < kBoreholes; ++i) ids.push_back(id(i));
  auto start = Clock::now();
  PGresult* r = tvk::bench::las_source_texts(conn, ids);
  samples = 0;
  for (int row = 0; row < PQntuples(r); ++row) {
    // The view points into memory that `r` owns, so PQclear may only come after the last use of
    // `text`.
    std::string_view text(PQgetvalue(r, row, 2), static_cast<std::size_t>(PQgetlength(r, row, 2)));
    auto las = tvk::las::parse_las(text);
    if (!las) fail("the sample does not parse");
    auto column = tvk::las::find_curve_values(*las, {tvk::las::CurveKey::Custom, "C1"});
    if (!column) fail("no curve C1");
    std::vector<std::optional<double>> curve;
    std::vector<double> depths;
    curve.reserve(column->rows.size());
    depths.reserve(column->rows.size());
    for (const auto& d : column->rows) {
      const double v = d.values[column->column];
      // A sample equal to the curve's null marker becomes an empty optional but keeps its place,
      // so `curve` and `depths` stay the same length.
      curve.push_back(v == column->null ? std::nullopt : std::optional<double>(v));
      depths.push_back(d.values[0]);
    }
    // Null samples count too. grpc_seconds compares this total with the number of values it
    // receives.
    samples += curve.size();
  }
  // The row count is taken before PQclear frees the result, and checked only once the clock has
  // been read.
  const int rows = PQntuples(r);
  PQclear(r);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (rows != kBoreholes) fail("unexpected row count from the raw select");
  return seconds;
}

// Asks for curve C1 of every borehole, the same curve raw_seconds reads, so that the timings cover
// the same data.
tvk_borehole::GetLogValuesForBoreholesRequest request() {
  tvk_borehole::GetLogValuesForBoreholesRequest r;
  r.mutable_credentials()->set_tvk_user("bench");
  for (int i = 0; i < kBoreholes; ++i) {
    auto* p = r.add_requested_logs();
    p->set_borehole_id(id(i));
    p->set_log_name("C1");
  }
  return r;
}

// Times the call from opening the stream to its final status. `samples` must come from an earlier
// raw_seconds, as a different number of values ends the run.
double grpc_seconds(tvk_borehole::BoreholeService::Stub& stub, std::size_t samples) {
  const auto r = request();
  auto start = Clock::now();
  grpc::ClientContext context;
  auto reader = stub.GetLogValuesForBoreholes(&context, r);
  tvk_borehole::BoreholeLogValues item;
  std::size_t n = 0;
  while (reader->Read(&item)) n += static_cast<std::size_t>(item.values_size());
  // Finish follows the Read that returned false. The clock stops after it, so the wait for the
  // call's status is part of the time.
  auto status = reader->Finish();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!status.ok()) fail("GetLogValuesForBoreholes failed: " + status.error_message());
  if (n != samples) fail("unexpected value count from GetLogValuesForBoreholes");
  return seconds;
}

// Calls the handler's method directly, with no channel, TLS or client, and collects the replies in
// `sink`. Subtracted from grpc_seconds, its time leaves the transport's part.
double handler_seconds(const tvk::handlers::BoreholeServiceImpl& handler) {
  const auto r = request();
  tvk::dispatch::CollectedReplies<tvk_borehole::BoreholeLogValues> sink;
  auto stream = sink.stream();
  tvk::dispatch::CallContext call;
  auto start = Clock::now();
  auto status = handler.get_log_values_for_boreholes(call, r, stream);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // One reply item per borehole is expected; the values inside are not counted here.
  if (!status.ok() || sink.items.size() != kBoreholes) fail("the handler failed: " + status.error_message());
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is no number, which max raises to 1: "abc" runs one round, no
  // argument runs seven.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  tvk::testing::init_grpc_once();
  auto& pg = tvk::testing::shared_pg_cluster();
  tvk::bench::make_schema_database(pg, "bench");

  const std::string las = tvk::borehole_logs::testing::sample_las_text(kLasBytes, 20);
  PGconn* conn = PQconnectdb(pg.url("bench").c_str());
  if (PQstatus(conn) != CONNECTION_OK) fail(PQerrorMessage(conn));
  for (int i = 0; i < kBoreholes; ++i) {
    const std::string bh = id(i);
    const std::string insert_borehole =
        "INSERT INTO boreholes (id, northing, easting, elevation, srs, total_length) "
        "VALUES ($1, 0, 0, 0, 'EPSG:2056', 1)";
    // libpq takes text parameters as NUL-terminated strings, and `bh` owns this one until the
    // statement has run.
    const char* v1[] = {bh.c_str()};
    PQclear(PQexecParams(conn, insert_borehole.c_str(), 1, nullptr, v1, nullptr, nullptr, 0));
  }
  tvk::bench::store_las_texts(pg, "bench", las, id(0), id(kBoreholes - 1));

  tvk::bench::DbServer db_server(pg.url("bench"));
  const auto& handler = db_server.handler;
  auto stub = db_server.server.stub();

  std::size_t samples = 0;
  // Must run before the first grpc_seconds, for it also sets `samples`, which would otherwise
  // still be 0 and fail the count check.
  raw_seconds(conn, samples);  // warm up the caches, the connection and the channel
  grpc_seconds(*stub, samples);

  std::vector<double> raw, direct, grpc;
  // The three ways take turns within a round, so a slow spell of the machine falls on all of them
  // rather than on one.
  for (int i = 0; i < rounds; ++i) {
    raw.push_back(raw_seconds(conn, samples));
    direct.push_back(handler_seconds(*handler));
    grpc.push_back(grpc_seconds(*stub, samples));
  }
  PQfinish(conn);
  const double r = median(raw), h = median(direct), g = median(grpc);
  std::printf("LAS texts: %d of %zu bytes, one curve each (%zu values in all), rounds: %d\n", kBoreholes, las.size(),
              samples, rounds);
  std::printf("raw SELECT through libpq + LAS reader: median %8.1f ms\n", r * 1e3);
  std::printf("handler alone, replies in RAM:         median %8.1f ms\n", h * 1e3);
  std::printf("GetLogValuesForBoreholes through gRPC: median %8.1f ms\n", g * 1e3);
  std::printf("ratio gRPC / raw:                       %8.2f (goal: at most 1.50)\n", g / r);
  // With g = 300 ms and h = 240 ms this prints 20.0 %. The test of g avoids a division by zero.
  std::printf("transport's share of the call:          %8.1f %%\n", g > 0 ? 100.0 * (g - h) / g : 0.0);
  return 0;
}
