// ListBoreholesWithLayersWithPath through a gRPC client over TLS against the same statements run
// directly with libpq, for 10,000 boreholes with 10 layers and a 50-station survey each, in one
// run. Prints the median of each, the handler alone (its replies kept in memory), the call read
// by a raw HTTP/2 client that decodes nothing, the gRPC C++ client's floor (the same replies from
// a server that only sends them) and the ratio, each raw statement beside the datastore call that
// sends it, and the page faults of the raw statements and the datastore calls: on a virtual
// machine the first touch of fresh memory can cost more than decoding it. Each round runs every
// measure once, and times the raw statements right before and right after the gRPC call, so the
// median of the rounds' own ratios (the call against the mean of the two) is printed too: the
// database's speed drifts on this machine, and a drift then weighs on both sides of a ratio.
// TVK_BENCH_VERBOSE=1 prints every round.
//
//   build/rel/bench/tvk_boreholes_with_layers_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <sys/resource.h>

#include "bench/bench_support.h"
#include "bench/raw_grpc_client.h"
#include "bench/send_only_service.h"
#include "database/conditions.h"
#include "database/statements.h"
#include "server/db_datastore/db_datastore.h"
#include "server/handlers/borehole_service_impl.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/tls_server.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBoreholes = 10'000;
constexpr int kLayers = 10;
constexpr int kStations = 50;

using tvk::bench::fail;
using tvk::bench::median;
using tvk::bench::read_file;

long minor_page_faults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

// Sends one statement with its binary parameters and results, reads every value once, and
// returns the rows' first column (the ids the next statement needs).
std::vector<std::string> run(PGconn* conn, const tvk::db::SqlWriter& statement, int id_column, int& rows) {
  PGresult* r = tvk::bench::exec_binary(conn, statement);
  std::vector<std::string> ids;
  std::size_t bytes = 0;
  rows = PQntuples(r);
  for (int i = 0; i < rows; ++i) {
    for (int c = 0; c < PQnfields(r); ++c) bytes += static_cast<std::size_t>(PQgetlength(r, i, c));
    if (id_column >= 0)
      ids.emplace_back(PQgetvalue(r, i, id_column), static_cast<std::size_t>(PQgetlength(r, i, id_column)));
  }
  PQclear(r);
  if (bytes == 0) fail("no data from a raw statement");
  return ids;
}

// The four statements the method sends: boreholes, layers, their lithology shares, surveys; each
// timed, so that every datastore call can be set against the statements it sends.
struct RawSteps {
  double boreholes = 0, layers = 0, shares = 0, surveys = 0;
  double total() const { return boreholes + layers + shares + surveys; }
};
RawSteps raw_statements_seconds(PGconn* conn, const std::vector<std::string>& ids) {
  RawSteps s;
  int boreholes = 0, layers = 0, shares = 0, stations = 0;
  auto t0 = Clock::now();
  auto found = run(conn, tvk::db::boreholes_by_ids_statement(tvk::db::always_true_condition(), ids), 0, boreholes);
  auto t1 = Clock::now();
  auto layer_ids = run(conn, tvk::db::layers_statement(tvk::db::layers_of_boreholes_condition(found)), 1, layers);
  auto t2 = Clock::now();
  run(conn, tvk::db::layer_lithologies_statement(layer_ids), -1, shares);
  auto t3 = Clock::now();
  run(conn, tvk::db::directional_data_statement(found), -1, stations);
  auto t4 = Clock::now();
  if (boreholes != kBoreholes || layers != kBoreholes * kLayers || stations != kBoreholes * kStations) {
    fail("unexpected row counts from the raw statements");
  }
  s.boreholes = std::chrono::duration<double>(t1 - t0).count();
  s.layers = std::chrono::duration<double>(t2 - t1).count();
  s.shares = std::chrono::duration<double>(t3 - t2).count();
  s.surveys = std::chrono::duration<double>(t4 - t3).count();
  return s;
}

// The handler's three datastore calls alone, each timed: where the handler's time goes.
struct Steps {
  double boreholes = 0, layers = 0, surveys = 0;
};
Steps datastore_seconds(const tvk::datastore::Datastore& store, const std::vector<std::string>& ids) {
  Steps s;
  auto t0 = Clock::now();
  auto boreholes = store.fetch_boreholes_by_ids(ids, {});
  auto t1 = Clock::now();
  if (!boreholes) fail(boreholes.error().message());
  auto layers = store.fetch_layers(*boreholes, std::nullopt);
  auto t2 = Clock::now();
  if (!layers) fail(layers.error().message());
  auto surveys = store.fetch_directional_data(*boreholes);
  auto t3 = Clock::now();
  if (!surveys) fail(surveys.error().message());
  s.boreholes = std::chrono::duration<double>(t1 - t0).count();
  s.layers = std::chrono::duration<double>(t2 - t1).count();
  s.surveys = std::chrono::duration<double>(t3 - t2).count();
  return s;
}

tvk_borehole::ListBoreholesWithLayersWithPathRequest make_request(const std::vector<std::string>& ids) {
  tvk_borehole::ListBoreholesWithLayersWithPathRequest request;
  for (const auto& id : ids) request.add_ids(id);
  request.mutable_credentials()->set_tvk_user("bench");
  return request;
}

double grpc_seconds(tvk_borehole::BoreholeService::Stub& stub,
                    const tvk_borehole::ListBoreholesWithLayersWithPathRequest& request) {
  auto start = Clock::now();
  grpc::ClientContext context;
  auto reader = stub.ListBoreholesWithLayersWithPath(&context, request);
  tvk_borehole::ListBoreholesWithLayersWithPathResponse item;
  int n = 0;
  while (reader->Read(&item)) ++n;
  auto status = reader->Finish();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!status.ok()) fail("ListBoreholesWithLayersWithPath failed: " + status.error_message());
  if (n != kBoreholes * (1 + kLayers)) fail("unexpected message count");
  return seconds;
}

// The same call read to its trailers by a raw HTTP/2 client that decodes no message: the server
// and the connection without the gRPC C++ client's own cost per message.
double raw_http2_seconds(tvk::bench::RawGrpcClient& client, const std::string& body) {
  auto start = Clock::now();
  const auto reply = client.call("/tvk_borehole.BoreholeService/ListBoreholesWithLayersWithPath", body);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (reply.http_status != 200 || reply.grpc_status != 0 || reply.messages != kBoreholes * (1 + kLayers))
    fail("the raw HTTP/2 call failed");
  return seconds;
}

double handler_seconds(const tvk::handlers::BoreholeServiceImpl& handler,
                       const tvk_borehole::ListBoreholesWithLayersWithPathRequest& request) {
  tvk::dispatch::CollectedReplies<tvk_borehole::ListBoreholesWithLayersWithPathResponse> sink;
  auto stream = sink.stream();
  tvk::dispatch::CallContext call;
  auto start = Clock::now();
  auto status = handler.list_boreholes_with_layers_with_path(call, request, stream);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!status.ok() || sink.items.size() != kBoreholes * (1 + kLayers)) fail("the handler failed");
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  tvk::testing::init_grpc_once();
  auto& pg = tvk::testing::shared_pg_cluster();
  tvk::bench::make_schema_database(pg, "bench");
  const auto n = std::to_string(kBoreholes);
  auto fill =
      pg.execute("bench",
                 "INSERT INTO boreholes (id, northing, easting, elevation, srs, total_length) "
                 "SELECT 'BH-' || lpad(i::text, 6, '0'), 1200000 + i, 2600000 + i, 400, 'EPSG:2056', 500 "
                 "FROM generate_series(1, " +
                     n +
                     ") AS i;"
                     "INSERT INTO lithologies (key) VALUES ('sand'), ('clay');"
                     "INSERT INTO stratigraphy (key, color) VALUES ('Q', '#f2e6a0');"
                     "INSERT INTO layers (layer_id, borehole_id, depth_from, depth_to, stratigraphy) "
                     "SELECT 'L-' || b || '-' || l, 'BH-' || lpad(b::text, 6, '0'), l * 40, l * 40 + 40, 'Q' "
                     "FROM generate_series(1, " +
                     n + ") AS b, generate_series(0, " + std::to_string(kLayers - 1) +
                     ") AS l;"
                     "INSERT INTO layer_lithologies (litho_rank, layer_id, key, percentage) "
                     "SELECT 1, layer_id, 'sand', 70 FROM layers UNION ALL SELECT 2, layer_id, 'clay', 30 FROM layers;"
                     "INSERT INTO directional_data (borehole_id, depth_from, depth_to, azimuth, inclination) "
                     "SELECT 'BH-' || lpad(b::text, 6, '0'), s * 10, s * 10 + 10, s * 3, s * 0.5 "
                     "FROM generate_series(1, " +
                     n + ") AS b, generate_series(0, " + std::to_string(kStations - 1) +
                     ") AS s;"
                     "ANALYZE;");
  if (!fill) fail(fill.error().message);

  std::vector<std::string> ids;
  for (int i = 1; i <= kBoreholes; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "BH-%06d", i);
    ids.emplace_back(id);
  }
  auto request = make_request(ids);

  tvk::bench::DbServer db_server(pg.url("bench"));
  const auto& store = *db_server.datastore;
  const auto& handler = *db_server.handler;
  auto stub = db_server.server.stub();
  const std::string body = tvk::bench::grpc_frame(request.SerializeAsString());
  tvk::bench::RawGrpcClient raw_client(db_server.server.port());

  // The raw statements run on the server's own connection: the same database process serves both.
  auto raw_statements_on_pool = [&] {
    return db_server.on_server_connection([&](PGconn* conn) { return raw_statements_seconds(conn, ids); });
  };

  raw_statements_on_pool();  // warm up the caches, the connection and the channel
  grpc_seconds(*stub, request);
  raw_http2_seconds(raw_client, body);

  // The gRPC C++ client's floor: the same replies from a server that only sends them.
  tvk::dispatch::CollectedReplies<tvk_borehole::ListBoreholesWithLayersWithPathResponse> replies;
  {
    auto sink = replies.stream();
    tvk::dispatch::CallContext call;
    if (!handler.list_boreholes_with_layers_with_path(call, request, sink).ok()) fail("the handler failed");
  }
  tvk::testing::TlsTestServer send_only(std::make_shared<tvk::bench::SendOnly>(std::move(replies.items)));
  auto floor_stub = send_only.stub();
  grpc_seconds(*floor_stub, request);

  std::vector<double> raw, raw_after, direct, grpc, http2, floor, round_ratios, step_b, step_l, step_s, raw_b, raw_l,
      raw_ls, raw_s, raw_faults, store_faults;
  for (int i = 0; i < rounds; ++i) {
    const long f0 = minor_page_faults();
    const auto raw_steps = raw_statements_on_pool();
    raw_faults.push_back(static_cast<double>(minor_page_faults() - f0));
    raw.push_back(raw_steps.total());
    raw_b.push_back(raw_steps.boreholes);
    raw_l.push_back(raw_steps.layers);
    raw_ls.push_back(raw_steps.shares);
    raw_s.push_back(raw_steps.surveys);
    grpc.push_back(grpc_seconds(*stub, request));
    raw_after.push_back(raw_statements_on_pool().total());
    round_ratios.push_back(grpc.back() / ((raw.back() + raw_after.back()) / 2));
    const long f1 = minor_page_faults();
    auto steps = datastore_seconds(store, ids);
    store_faults.push_back(static_cast<double>(minor_page_faults() - f1));
    step_b.push_back(steps.boreholes);
    step_l.push_back(steps.layers);
    step_s.push_back(steps.surveys);
    direct.push_back(handler_seconds(handler, request));
    http2.push_back(raw_http2_seconds(raw_client, body));
    floor.push_back(grpc_seconds(*floor_stub, request));
    if (std::getenv("TVK_BENCH_VERBOSE")) {
      std::printf(
          "round %d: raw %.0f ms, gRPC %.0f ms, raw again %.0f ms, handler %.0f ms, raw HTTP/2 %.0f ms, floor %.0f "
          "ms\n",
          i, raw.back() * 1e3, grpc.back() * 1e3, raw_after.back() * 1e3, direct.back() * 1e3, http2.back() * 1e3,
          floor.back() * 1e3);
    }
  }
  std::vector<double> every_raw = raw;
  every_raw.insert(every_raw.end(), raw_after.begin(), raw_after.end());
  const double r = median(every_raw), h = median(direct), g = median(grpc);
  std::printf("boreholes: %d x %d layers x %d stations, rounds: %d\n", kBoreholes, kLayers, kStations, rounds);
  std::printf("raw statements through libpq:   median %8.1f ms\n", r * 1e3);
  std::printf("  raw: boreholes %.1f ms, layers %.1f ms, shares %.1f ms, surveys %.1f ms\n", median(raw_b) * 1e3,
              median(raw_l) * 1e3, median(raw_ls) * 1e3, median(raw_s) * 1e3);
  std::printf("  datastore: boreholes %.1f ms, layers %.1f ms, surveys %.1f ms\n", median(step_b) * 1e3,
              median(step_l) * 1e3, median(step_s) * 1e3);
  std::printf("  page faults: raw statements %.0f, datastore calls %.0f\n", median(raw_faults), median(store_faults));
  std::printf("handler alone, replies in RAM:  median %8.1f ms\n", h * 1e3);
  std::printf("through gRPC over TLS:          median %8.1f ms\n", g * 1e3);
  std::printf("raw HTTP/2 client (no decoding):median %8.1f ms\n", median(http2) * 1e3);
  std::printf("gRPC C++ client, send-only floor:median %7.1f ms\n", median(floor) * 1e3);
  std::printf("ratio gRPC / raw:               %8.2f (goal: at most 1.50)\n", g / r);
  std::printf("  median of the rounds' ratios:  %8.2f\n", median(round_ratios));
  std::printf("ratio handler / raw:            %8.2f\n", h / r);
  std::printf("transport's share of the call:  %7.0f %%\n", g > h ? (g - h) / g * 100 : 0.0);
  return 0;
}
