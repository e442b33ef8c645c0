// ListBoreholes over TLS against the same SELECT run directly with libpq, over 100,000 boreholes,
// in one run: read by a raw HTTP/2 client (nghttp2's client session, which decodes no message) and
// by the gRPC C++ client, beside that client's floor: the same client against a server that only
// sends the same replies. Prints the median and spread of each and of their ratios per round.
//
//   build/rel/bench/tvk_list_boreholes_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bench_support.h"
#include "bench/raw_grpc_client.h"
#include "bench/send_only_service.h"
#include "database/conditions.h"
#include "database/statements.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBoreholes = 100'000;

using tvk::bench::fail;

// The statement ListBoreholes sends, sent by hand with the same binary parameters and results;
// every value is read once, as a client of libpq would.
double raw_select_seconds(PGconn* conn) {
  auto statement = tvk::db::boreholes_statement(tvk::db::always_true_condition(), std::nullopt);
  auto start = Clock::now();
  PGresult* r = tvk::bench::exec_binary(conn, statement);
  std::size_t bytes = 0;
  for (int i = 0; i < PQntuples(r); ++i) {
    for (int c = 0; c < PQnfields(r); ++c)
      bytes += static_cast<std::size_t>(PQgetlength(r, i, c)) + *PQgetvalue(r, i, c);
  }
  const int rows = PQntuples(r);
  PQclear(r);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (rows != kBoreholes || bytes == 0) fail("unexpected row count from the raw select");
  return seconds;
}

tvk_borehole::ListBoreholesRequest list_request() {
  tvk_borehole::ListBoreholesRequest request;
  request.mutable_credentials()->set_tvk_user("bench");
  return request;
}

double grpc_seconds(tvk_borehole::BoreholeService::Stub& stub) {
  auto start = Clock::now();
  grpc::ClientContext context;
  auto reader = stub.ListBoreholes(&context, list_request());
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
double handler_seconds(const tvk::handlers::BoreholeServiceImpl& handler) {
  tvk::dispatch::CollectedReplies<tvk_borehole::Borehole> sink;
  auto stream = sink.stream();
  tvk::dispatch::CallContext call;
  auto start = Clock::now();
  auto status = handler.list_boreholes(call, list_request(), stream);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!status.ok() || sink.items.size() != kBoreholes) fail("the handler failed");
  return seconds;
}

// The datastore alone: the statement run and its rows decoded into records.
double datastore_seconds(const tvk::datastore::DbDatastore& datastore) {
  tvk::datastore::Credentials credentials;
  credentials.tvk_user = "bench";
  auto start = Clock::now();
  auto records = datastore.fetch_boreholes(std::nullopt, std::move(credentials));
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!records || records->size() != kBoreholes) fail("the datastore failed");
  return seconds;
}

// The stream read to its trailers by a raw HTTP/2 client that decodes no message.
double raw_http2_seconds(tvk::bench::RawGrpcClient& client, const std::string& body) {
  auto start = Clock::now();
  const auto reply = client.call("/tvk_borehole.BoreholeService/ListBoreholes", body);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (reply.http_status != 200 || reply.grpc_status != 0 || reply.messages != kBoreholes)
    fail("the raw HTTP/2 call failed");
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  tvk::testing::init_grpc_once();
  auto& pg = tvk::testing::shared_pg_cluster();
  tvk::bench::make_borehole_database(pg, "bench", kBoreholes);
  tvk::bench::DbServer db_server(pg.url("bench"));
  auto stub = db_server.server.stub();
  const auto& handler = *db_server.handler;
  const auto& datastore = *db_server.datastore;

  // The floor of the gRPC C++ client: a server that only sends the very replies of ListBoreholes.
  tvk::dispatch::CollectedReplies<tvk_borehole::Borehole> replies;
  {
    tvk::dispatch::CallContext call;
    auto stream = replies.stream();
    if (!handler.list_boreholes(call, list_request(), stream).ok()) fail("the handler failed");
  }
  tvk::testing::TlsTestServer send_only(std::make_shared<tvk::bench::SendOnly>(std::move(replies.items)));
  auto floor_stub = send_only.stub();

  const std::string body = tvk::bench::grpc_frame(list_request().SerializeAsString());
  tvk::bench::RawGrpcClient raw_client(db_server.server.port());
  // The raw SELECT runs on the server's own connection: the same database process serves both.
  auto raw_select_on_server = [&] { return db_server.on_server_connection(raw_select_seconds); };

  // Warm up the caches, the connections and the channels.
  raw_select_on_server();
  grpc_seconds(*stub);
  grpc_seconds(*floor_stub);
  raw_http2_seconds(raw_client, body);

  std::vector<double> raw, records, direct, grpc, floor, http2, http2_ratio, grpc_ratio, floor_ratio;
  for (int i = 0; i < rounds; ++i) {
    raw.push_back(raw_select_on_server() * 1e3);
    records.push_back(datastore_seconds(datastore) * 1e3);
    direct.push_back(handler_seconds(handler) * 1e3);
    http2.push_back(raw_http2_seconds(raw_client, body) * 1e3);
    grpc.push_back(grpc_seconds(*stub) * 1e3);
    floor.push_back(grpc_seconds(*floor_stub) * 1e3);
    http2_ratio.push_back(http2.back() / raw.back());
    grpc_ratio.push_back(grpc.back() / raw.back());
    floor_ratio.push_back(grpc.back() / floor.back());
  }
  using tvk::bench::print_row;
  print_row("ListBoreholes(100,000): raw SELECT through libpq", raw, "ms");
  print_row("ListBoreholes(100,000): datastore alone, records in RAM", records, "ms");
  print_row("ListBoreholes(100,000): handler alone, replies in RAM", direct, "ms");
  print_row("ListBoreholes(100,000): raw HTTP/2 client (nghttp2)", http2, "ms");
  print_row("ListBoreholes(100,000): gRPC C++ client", grpc, "ms");
  print_row("ListBoreholes(100,000): gRPC C++ client, send-only floor", floor, "ms");
  print_row("ratio raw HTTP/2 / raw SELECT (goal <= 1.2)", http2_ratio, "x");
  print_row("ratio gRPC C++ / raw SELECT", grpc_ratio, "x");
  print_row("ratio gRPC C++ / its send-only floor", floor_ratio, "x");
  return 0;
}
