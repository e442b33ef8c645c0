// ListBoreholes over TLS against the same SELECT run directly with libpq, over 100,000 boreholes,
// in one run: read by a raw HTTP/2 client (h2load, which decodes no message) and by the gRPC C++
// client. Prints the median of each and their ratios.
//
//   build/bench/bench/tvk_list_boreholes_bench [rounds]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bench_support.h"
#include "server/db_datastore/db_datastore.h"
#include "database/conditions.h"
#include "database/statements.h"
#include "server/handlers/borehole_server.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/tls_server.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBoreholes = 100'000;

using tvk::bench::fail;
using tvk::bench::median;
using tvk::bench::read_file;

// The statement ListBoreholes sends, sent by hand with the same binary parameters and results;
// every value is read once, as a client of libpq would.
double raw_select_seconds(PGconn* conn) {
  auto statement = tvk::db::boreholes_statement(tvk::db::always_true_condition(), std::nullopt);
  auto start = Clock::now();
  PGresult* r = tvk::bench::exec_binary(conn, statement);
  std::size_t bytes = 0;
  for (int i = 0; i < PQntuples(r); ++i) {
    for (int c = 0; c < PQnfields(r); ++c) bytes += static_cast<std::size_t>(PQgetlength(r, i, c)) + *PQgetvalue(r, i, c);
  }
  const int rows = PQntuples(r);
  PQclear(r);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (rows != kBoreholes || bytes == 0) fail("unexpected row count from the raw select");
  return seconds;
}

double grpc_seconds(tvk_borehole::BoreholeService::Stub& stub) {
  tvk_borehole::ListBoreholesRequest request;
  request.mutable_credentials()->set_tvk_user("bench");
  auto start = Clock::now();
  grpc::ClientContext context;
  auto reader = stub.ListBoreholes(&context, request);
  tvk_borehole::Borehole item;
  int n = 0;
  while (reader->Read(&item)) ++n;
  auto status = reader->Finish();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!status.ok()) fail("ListBoreholes failed: " + status.error_message());
  if (n != kBoreholes) fail("unexpected message count from ListBoreholes");
  return seconds;
}

// The handler alone, its replies kept in memory: what the server adds before the transport.
double handler_seconds(const tvk::handlers::BoreholeServer& handler) {
  tvk_borehole::ListBoreholesRequest request;
  request.mutable_credentials()->set_tvk_user("bench");
  tvk::dispatch::CollectedReplies<tvk_borehole::Borehole> sink;
  auto stream = sink.stream();
  tvk::dispatch::CallContext call;
  auto start = Clock::now();
  auto status = handler.list_boreholes(call, request, stream);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!status.ok() || sink.items.size() != kBoreholes) fail("the handler failed");
  return seconds;
}

// The stream read to its trailers by h2load, a raw HTTP/2 client (its start-up included).
double raw_http2_seconds(int port, const std::string& body) {
  auto start = Clock::now();
  const int rc = tvk::testing::run_program(
      {"h2load", "-n", "1", "-c", "1", "-d", body, "-H", "content-type: application/grpc", "-H", "te: trailers",
       "https://127.0.0.1:" + std::to_string(port) + "/tvk_borehole.BoreholeService/ListBoreholes"},
      body + ".log");
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (rc != 0) fail("h2load failed: " + read_file(body + ".log"));
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  tvk::testing::init_grpc_once();
  auto& pg = tvk::testing::shared_pg_cluster();
  if (!pg.create_database("bench")) fail("cannot create the database");
  if (auto r = pg.execute("bench", read_file(TVK_SCHEMA_SQL)); !r) fail(r.error().message);
  auto fill = pg.execute("bench",
                         "INSERT INTO boreholes (id, northing, easting, elevation, srs, total_length) "
                         "SELECT 'BH-' || lpad(i::text, 6, '0'), 1200000 + i * 0.5, 2600000 + i * 0.25, 400 + i % 97, "
                         "'EPSG:2056', 10 + i % 300 FROM generate_series(1, " +
                             std::to_string(kBoreholes) + ") AS i; ANALYZE boreholes;");
  if (!fill) fail(fill.error().message);

  auto state = tvk::db::create(pg.url("bench"), std::nullopt, std::nullopt, *tvk::parse_language_id("de"), false);
  if (!state) fail(state.error().message);
  auto store = std::make_shared<tvk::datastore::DbDatastore>(std::move(*state));
  auto handler = std::make_shared<tvk::handlers::BoreholeServer>(store);
  tvk::testing::TlsTestServer server(handler);
  auto stub = server.stub();

  tvk_borehole::ListBoreholesRequest request;
  request.mutable_credentials()->set_tvk_user("bench");
  const std::string request_bytes = request.SerializeAsString();
  std::string framed(5, '\0');
  framed[4] = static_cast<char>(request_bytes.size());
  const std::string body = "/tmp/tvk-list-bench-" + std::to_string(::getpid()) + ".body";
  std::ofstream(body, std::ios::binary) << framed + request_bytes;
  PGconn* conn = PQconnectdb(pg.url("bench").c_str());
  if (PQstatus(conn) != CONNECTION_OK) fail(PQerrorMessage(conn));

  // Warm up the caches, the connection and the channel.
  raw_select_seconds(conn);
  grpc_seconds(*stub);
  raw_http2_seconds(server.port(), body);

  std::vector<double> raw, direct, grpc, http2;
  for (int i = 0; i < rounds; ++i) {
    raw.push_back(raw_select_seconds(conn));
    direct.push_back(handler_seconds(*handler));
    grpc.push_back(grpc_seconds(*stub));
    http2.push_back(raw_http2_seconds(server.port(), body));
  }
  PQfinish(conn);
  std::remove(body.c_str());
  std::remove((body + ".log").c_str());
  const double r = median(raw), g = median(grpc), h = median(http2);
  std::printf("boreholes: %d, rounds: %d\n", kBoreholes, rounds);
  std::printf("raw SELECT through libpq:       median %8.1f ms\n", r * 1e3);
  std::printf("handler alone, replies in RAM:  median %8.1f ms\n", median(direct) * 1e3);
  std::printf("ListBoreholes, raw HTTP/2:      median %8.1f ms\n", h * 1e3);
  std::printf("ListBoreholes, gRPC C++ client: median %8.1f ms\n", g * 1e3);
  std::printf("ratio raw HTTP/2 / raw SELECT:   %8.2f (goal: at most 1.2)\n", h / r);
  std::printf("ratio gRPC C++ / raw SELECT:     %8.2f (see tvk_transport_bench for the client's floor)\n", g / r);
  return 0;
}
