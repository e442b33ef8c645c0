// The server under database faults and load: PostgreSQL stopped and started while calls come in,
// a backend killed under a pooled connection, and 100 concurrent streams on a small pool.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/testing/read_file.h"
#include "helpers/runtime/memory_budget.h"
#include "server/db_datastore/db_datastore.h"
#include "server/handlers/borehole_service_impl.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/tls_server.h"

namespace tvk {
namespace {

namespace pb = tvk_borehole;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using tvk::testing::read_file;

// Every call gets a deadline, so that no fault can hang the test.
constexpr auto k_call_deadline = 20s;

grpc::Status list_boreholes(pb::BoreholeService::Stub& stub, std::size_t* count = nullptr) {
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + k_call_deadline);
  pb::ListBoreholesRequest request;
  request.mutable_credentials()->set_tvk_user("someone");
  auto reader = stub.ListBoreholes(&context, request);
  pb::Borehole item;
  std::size_t n = 0;
  while (reader->Read(&item)) ++n;
  if (count) *count = n;
  return reader->Finish();
}

grpc::Status count_boreholes(pb::BoreholeService::Stub& stub) {
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + k_call_deadline);
  pb::GetBoreholeCountRequest request;
  request.mutable_credentials()->set_tvk_user("someone");
  pb::GetBoreholeCountResponse reply;
  return stub.GetBoreholeCount(&context, request, &reply);
}

// `calls` ListBoreholes streams at once on `channels` connections; the number that did not end
// with OK and all three boreholes.
int concurrent_failures(const testing::TlsTestServer& server, int calls, int channels) {
  std::vector<std::unique_ptr<pb::BoreholeService::Stub>> stubs;
  for (int i = 0; i < channels; ++i) stubs.push_back(server.stub());
  std::atomic<int> failures = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < calls; ++i) {
    threads.emplace_back([&, i] {
      auto& stub = *stubs[static_cast<std::size_t>(i % channels)];
      std::size_t n = 0;
      const grpc::Status status = list_boreholes(stub, &n);
      if (!status.ok() || n != 3) ++failures;
    });
  }
  for (auto& t : threads) t.join();
  return failures;
}

class DatabaseFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::init_grpc_once();
    auto cluster = testing::PgCluster::start();
    ASSERT_TRUE(cluster) << cluster.error().message;
    pg_ = std::move(*cluster);
    ASSERT_TRUE(pg_->create_database("faults"));
    ASSERT_TRUE(pg_->execute("faults", read_file(TVK_SCHEMA_SQL)));
    ASSERT_TRUE(pg_->execute("faults", read_file(TVK_FAULT_FIXTURE_SQL)));
    // Two processors: a pool of four connections. 127.0.0.1, not localhost: idle connections
    // are checked with a statement before they are reused.
    auto state = db::create(pg_->url("faults"), std::nullopt, std::nullopt, *parse_language_id("de"), false, 2);
    ASSERT_TRUE(state) << state.error().message;
    auto store = std::make_shared<datastore::DbDatastore>(std::move(*state), runtime::unbounded_budget());
    server_ = std::make_unique<testing::TlsTestServer>(
        std::make_shared<handlers::BoreholeServiceImpl>(std::move(store), runtime::unbounded_budget()));
    stub_ = server_->stub();
  }
  void TearDown() override {
    stub_.reset();
    server_.reset();
    pg_.reset();
  }

  // The pids of the server's sessions on the test database.
  std::vector<int> backends() {
    std::vector<int> out;
    PGconn* conn = PQconnectdb(pg_->url("postgres").c_str());
    PGresult* res = PQexec(conn, "SELECT pid FROM pg_stat_activity WHERE datname = 'faults' ORDER BY pid");
    if (PQresultStatus(res) == PGRES_TUPLES_OK) {
      for (int r = 0; r < PQntuples(res); ++r) out.push_back(std::atoi(PQgetvalue(res, r, 0)));
    }
    PQclear(res);
    PQfinish(conn);
    return out;
  }

  std::unique_ptr<testing::PgCluster> pg_;
  std::unique_ptr<testing::TlsTestServer> server_;
  std::unique_ptr<pb::BoreholeService::Stub> stub_;
};

TEST_F(DatabaseFaults, OutageFailsCallsWithAStatusAndEveryCallSucceedsSoonAfter) {
  // Fill the pool, so that the outage leaves broken idle connections behind.
  ASSERT_EQ(concurrent_failures(*server_, 8, 2), 0);

  ASSERT_TRUE(pg_->stop());
  for (int i = 0; i < 6; ++i) {
    const auto started = Clock::now();
    const grpc::Status status = i % 2 == 0 ? list_boreholes(*stub_) : count_boreholes(*stub_);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL) << status.error_message();
    EXPECT_LT(Clock::now() - started, 5s) << "a call during the outage hangs";
  }

  ASSERT_TRUE(pg_->start_again());
  const auto restarted = Clock::now();
  bool recovered = false;
  while (Clock::now() - restarted < 5s) {
    if (list_boreholes(*stub_).ok()) {
      recovered = true;
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(recovered) << "no call succeeded within 5 s of the restart";
  // From then on every call succeeds, on every connection of the pool.
  for (int round = 0; round < 3; ++round) EXPECT_EQ(concurrent_failures(*server_, 8, 2), 0) << round;
}

TEST_F(DatabaseFaults, KilledBackendUnderAPooledConnectionIsReplaced) {
  ASSERT_TRUE(list_boreholes(*stub_).ok());
  const std::vector<int> before = backends();
  ASSERT_EQ(before.size(), 1u);

  ASSERT_TRUE(
      pg_->execute("postgres", "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = 'faults'"));
  // Termination is asynchronous: wait (bounded) until the session is gone.
  for (const auto deadline = Clock::now() + 5s; !backends().empty() && Clock::now() < deadline;)
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(backends().empty());

  // The next calls find the dead connection, discard it and open a new one.
  for (int i = 0; i < 4; ++i) {
    const grpc::Status status = i % 2 == 0 ? list_boreholes(*stub_) : count_boreholes(*stub_);
    EXPECT_TRUE(status.ok()) << i << ": " << status.error_message();
  }
  const std::vector<int> after = backends();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after, before);
}

TEST_F(DatabaseFaults, HundredConcurrentStreamsOnASmallPoolAllSucceed) {
  EXPECT_EQ(concurrent_failures(*server_, 100, 4), 0);
  // The pool never grew beyond its four connections.
  EXPECT_LE(backends().size(), 4u);
}

}  // namespace
}  // namespace tvk
