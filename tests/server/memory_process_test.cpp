// The server program as users run it, on its own allocator: unread replies keep the process near
// its reply memory bound, also when their clients open every window and never read their socket
// (whose waiting calls then never start), and what they held goes back to the system once they are
// gone, while another client goes on calling. These need the resident size of a Release program:
// CI builds and runs them in a step of their own, and the sanitizer build skips them.

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/server/child_process.h"
#include "tests/server/server_files.h"
#include "tests/server/server_stub.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/refusal.h"
#include "tvk_borehole.grpc.pb.h"

namespace tvk::testing {
namespace {

namespace fs = std::filesystem;
namespace pb = tvk_borehole;
using namespace std::chrono_literals;

constexpr long kMiB = 1024;  // in the kB of /proc
constexpr int kBoreholes = 100'000;
constexpr const char* kUser = "memory";
// ListBoreholes' statement (server/db_datastore) as pg_stat_statements keeps it.
constexpr const char* kListStatement = R"(SELECT DISTINCT % FROM "boreholes" WHERE ($1 = $2))";

// The layers of the first borehole: 100 m of two units and two lithologies.
constexpr const char* kLayersSql =
    "INSERT INTO stratigraphy (key, color) VALUES ('Q', NULL), ('M', NULL);"
    "INSERT INTO lithologies (key, texture, color) VALUES ('sand', NULL, NULL), ('clay', NULL, NULL);"
    "INSERT INTO layers (layer_id, borehole_id, depth_from, depth_to, stratigraphy, metadata) VALUES"
    " ('L1', 'BH-000001', 0, 40, 'Q', NULL), ('L2', 'BH-000001', 40, 100, 'M', NULL);"
    "INSERT INTO layer_lithologies (litho_rank, layer_id, key, percentage, percentage_from, percentage_to) VALUES"
    " (1, 'L1', 'sand', 70, NULL, NULL), (2, 'L1', 'clay', 30, NULL, NULL), (1, 'L2', 'clay', 100, NULL, NULL);";

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

long rss_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The database of every test here: the schema and 100,000 boreholes.
// The command run on the first two processors this process may use (as it is, on fewer): the
// server's pools follow its processors, and with them how many calls build their replies at
// once, which is what takes the resident size beyond the bound before the replies stall. The
// bound's margin is for two.
std::vector<std::string> on_two_processors(std::vector<std::string> command) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return command;
  std::vector<std::string> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(std::to_string(cpu));
  }
  if (cpus.size() < 2) return command;
  command.insert(command.begin(), {"/usr/bin/taskset", "-c", cpus[0] + "," + cpus[1]});
  return command;
}

const std::string& database_url() {
  static const std::string url = [] {
    auto& pg = shared_pg_cluster();
    auto created = pg.create_database("memory");
    if (!created) throw std::runtime_error(created.error().message);
    for (const std::string& sql :
         {read_text(TVK_SCHEMA_SQL),
          "INSERT INTO boreholes (id, northing, easting, elevation, srs, total_length) SELECT 'BH-' || lpad(i::text, "
          "6, '0'), 1200000 + i * 0.5, 2600000 + i * 0.25, 400 + i % 97, 'EPSG:2056', 10 + i % 300 FROM "
          "generate_series(1, " +
              std::to_string(kBoreholes) + ") AS i; ANALYZE boreholes;",
          std::string(kLayersSql), std::string("CREATE EXTENSION pg_stat_statements")}) {
      auto done = pg.execute("memory", sql);
      if (!done) throw std::runtime_error(done.error().message);
    }
    return pg.url("memory");
  }();
  return url;
}

// The database's ListBoreholes statements at one look.
struct ListStatements {
  long ran = 0;      // ended
  long at_work = 0;  // running now
};

ListStatements look_at_list_statements() {
  const std::string match = std::string(" query LIKE '") + kListStatement + "'";
  auto look = shared_pg_cluster().query(
      "memory", "SELECT (SELECT coalesce(sum(calls), 0) FROM pg_stat_statements WHERE" + match +
                    ") || ' ' || (SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND" + match + ")");
  if (!look) throw std::runtime_error(look.error().message);
  ListStatements statements;
  std::istringstream(*look) >> statements.ran >> statements.at_work;
  return statements;
}

// The ListBoreholes statements the database ran, once those at work have ended (5 s at the most).
long list_statements() {
  ListStatements statements = look_at_list_statements();
  for (int i = 0; i < 100 && statements.at_work > 0; ++i) {
    std::this_thread::sleep_for(50ms);
    statements = look_at_list_statements();
  }
  return statements.ran;
}

// The ListBoreholes statements the database ran once more than `before` have, and then none for a
// second: those of the calls their clients had under way when they stopped taking. Nothing when
// they still run after `at_most`.
std::optional<long> list_statements_once_still(long before, std::chrono::seconds at_most) {
  const auto start = std::chrono::steady_clock::now();
  auto last_moved = start;
  long ran = -1;
  for (;;) {
    const ListStatements statements = look_at_list_statements();
    const auto now = std::chrono::steady_clock::now();
    if (statements.ran <= before || statements.at_work > 0 || statements.ran != ran) last_moved = now;
    ran = statements.ran;
    if (now - last_moved >= 1s) return ran;
    if (now - start >= at_most) return std::nullopt;
    std::this_thread::sleep_for(100ms);
  }
}

// Whether a call failed by its deadline: the client's own, or the server's answer to it (a response
// head not ready in time).
bool past_deadline(const grpc::Status& status) {
  return status.error_code() == grpc::StatusCode::DEADLINE_EXCEEDED ||
         (status.error_code() == grpc::StatusCode::CANCELLED && status.error_message() == "Timeout expired");
}

// GetBoreholeCount every 20 ms on a connection of its own, each with `deadline`, until it goes;
// counts the calls and what failed, those begun since count_from_now() once it is called, and of
// all its calls one that failed other than by passing its deadline.
class SteadyClient {
 public:
  explicit SteadyClient(std::unique_ptr<pb::BoreholeService::Stub> stub, std::chrono::seconds deadline = 10s)
      : stub_(std::move(stub)), thread_([this, deadline] {
          while (!stop_.load()) {
            grpc::ClientContext context;
            context.set_deadline(std::chrono::system_clock::now() + deadline);
            pb::GetBoreholeCountRequest request;
            request.mutable_credentials()->set_tvk_user(kUser);
            pb::GetBoreholeCountResponse reply;
            const int counting = counting_.load();
            const grpc::Status status = stub_->GetBoreholeCount(&context, request, &reply);
            const bool ok = status.ok() && reply.count() == kBoreholes;
            {
              std::lock_guard lock(mutex_);
              if (counting == counting_.load()) {
                ++calls_;
                if (!ok) ++failed_;
              }
              if (!ok && !past_deadline(status) && failed_otherwise_.empty()) {
                failed_otherwise_ = "code " + std::to_string(status.error_code()) + " \"" + status.error_message() +
                                    "\", count " + std::to_string(reply.count());
              }
            }
            std::this_thread::sleep_for(20ms);
          }
        }) {}
  ~SteadyClient() { stop(); }
  // Ends the calls once the one under way is over, so that it counts too.
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  void count_from_now() {
    std::lock_guard lock(mutex_);
    ++counting_;
    calls_ = failed_ = 0;
  }
  int calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  int failed() const {
    std::lock_guard lock(mutex_);
    return failed_;
  }
  // The status (and count) of the first call that failed other than by its deadline; empty without one.
  std::string failed_otherwise() const {
    std::lock_guard lock(mutex_);
    return failed_otherwise_;
  }

 private:
  std::unique_ptr<pb::BoreholeService::Stub> stub_;
  std::atomic<bool> stop_{false};
  std::atomic<int> counting_{0};
  mutable std::mutex mutex_;
  int calls_ = 0, failed_ = 0;
  std::string failed_otherwise_;
  std::thread thread_;
};

class ServerMemory : public ::testing::Test {
 protected:
  static constexpr long kBoundMiB = 256;
  // The calls of a connection that run at a time: the pool's database connections, 4 on two processors.
  static constexpr int kTurns = 4;
  // How long the calls that connections which open every window had under way when they held back
  // may take to have their statements: on two processors beside two busy loops and other builds,
  // those of 8 connections took up to 12 s, those of 12 up to 15 s.
  static constexpr std::chrono::seconds kAttackStatementsEnd{20};

  void SetUp() override {
    if (kSanitized) GTEST_SKIP() << "the sanitizer's allocator keeps freed memory in quarantine";
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    grpc_init();  // once per process in effect; never shut down
    files_ = write_server_files("tvk-memory", database_url());
    const std::string& config = files_.config;
    server_ = std::make_unique<Child>(
        on_two_processors({TVK_SERVER_EXE, "-c", config, "-t"}),
        std::map<std::string, std::optional<std::string>>{{"TVK_LOG", std::nullopt},
                                                          {"MALLOC_CONF", std::nullopt},
                                                          {"TVK_REPLY_MEMORY_LIMIT", std::to_string(kBoundMiB) + "M"}});
    // The first whole reply opens the pool's connections and fills the caches a call needs.
    for (int i = 0; i < 200 && whole_list() != kBoreholes; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_EQ(whole_list(), kBoreholes) << list_error_;
  }
  void TearDown() override {
    if (stalled_) ::pclose(stalled_);
    server_.reset();
    fs::remove_all(files_.dir);
  }

  std::unique_ptr<pb::BoreholeService::Stub> stub() const { return server_stub(files_); }

  // Reads a whole ListBoreholes reply; the number of items, or -1 when it failed (list_error_ says why).
  int whole_list() {
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + 20s);
    pb::ListBoreholesRequest request;
    request.mutable_credentials()->set_tvk_user(kUser);
    auto reader = stub()->ListBoreholes(&context, request);
    pb::Borehole item;
    int items = 0;
    while (reader->Read(&item)) ++items;
    const grpc::Status status = reader->Finish();
    if (!status.ok()) list_error_ = "after " + std::to_string(items) + " items: " + status.error_message();
    return status.ok() ? items : -1;
  }

  // `streams` ListBoreholes calls on each of `connections` connections whose replies are never
  // read; held until end_stalled(). `options` go to stalled_streams.py. False when the requests
  // were not all sent in time.
  bool start_stalled(int connections, int streams, const std::string& options = "") {
    const std::string ready = (files_.dir / "stalled.ready").string();
    stalled_ =
        ::popen(("/usr/bin/python3 " TVK_STALLED_STREAMS " " + options + " " + std::to_string(files_.port) + " " +
                 std::to_string(connections) + " " + std::to_string(streams) + " '' " + ready + " " + kUser)
                    .c_str(),
                "w");
    for (int i = 0; stalled_ && i < 400 && read_text(ready) != "ready"; ++i) std::this_thread::sleep_for(50ms);
    return stalled_ && read_text(ready) == "ready";
  }
  void end_stalled() {
    if (stalled_) ::pclose(stalled_);  // closing its stdin ends the client
    stalled_ = nullptr;
  }

  // The highest resident size while `during` runs, sampled every 20 ms.
  template <class During>
  long peak_rss_kb(During during) {
    std::atomic<bool> done{false};
    std::atomic<long> peak{rss_kb(server_->pid())};
    std::thread sampler([&] {
      while (!done.load()) {
        peak = std::max(peak.load(), rss_kb(server_->pid()));
        std::this_thread::sleep_for(20ms);
      }
    });
    during();
    done = true;
    sampler.join();
    return peak.load();
  }

  // ExportLas of `items` layer files of the first borehole with stratigraphy and lithology, each
  // of 2,500,001 lines of some 40 bytes at the step of 0.04 mm: about 100 MB. The bytes of the
  // archive into `archive`.
  grpc::Status export_layer_files(int items, std::size_t& archive) const {
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + 60s);
    pb::ExportLasRequest request;
    for (int i = 0; i < items; ++i) {
      auto* item = request.add_requested_data();
      item->set_borehole_id("BH-000001");
      item->set_include_strat(true);
      item->set_include_litho(true);
    }
    request.set_default_step(4e-5);
    request.mutable_credentials()->set_tvk_user(kUser);
    auto reader = stub()->ExportLas(&context, request);
    pb::ExportLasResponse reply;
    archive = 0;
    while (reader->Read(&reply)) archive += reply.zip_chunk().size();
    return reader->Finish();
  }

  // Whether a peak resident size is within the bound's margin of the size before.
  static ::testing::AssertionResult near_the_bound(long before, long peak) {
    if (peak - before <= kBoundMiB * kMiB * 3 / 2) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "before " << before / kMiB << " MiB, peak " << peak / kMiB << " MiB";
  }

  ServerFiles files_;
  std::unique_ptr<Child> server_;
  FILE* stalled_ = nullptr;
  std::string list_error_;
};

// 100 replies of 100,000 boreholes would hold some 1 GB if they all stayed.
TEST_F(ServerMemory, UnreadRepliesKeepTheProcessNearItsBoundAndReadersGetTheirWholeReply) {
  const long before = rss_kb(server_->pid());
  SteadyClient steady(stub());
  int read_items = -1;
  const long peak = peak_rss_kb([&] {
    ASSERT_TRUE(start_stalled(1, 100));
    read_items = whole_list();
    std::this_thread::sleep_for(3s);
  });
  end_stalled();
  EXPECT_EQ(read_items, kBoreholes) << list_error_;
  EXPECT_TRUE(near_the_bound(before, peak));
  EXPECT_EQ(steady.failed(), 0) << "of " << steady.calls();
}

TEST_F(ServerMemory, WhatUnreadRepliesHeldGoesBackWhileAnotherClientCalls) {
  const long before = rss_kb(server_->pid());
  SteadyClient steady(stub());
  ASSERT_TRUE(start_stalled(1, 100));
  std::this_thread::sleep_for(3s);
  const long held = rss_kb(server_->pid());
  ASSERT_GE(held, before + 32 * kMiB) << "the unread replies held nothing to give back";
  end_stalled();
  long after = held;
  for (int i = 0; i < 100 && after > before + 32 * kMiB; ++i) {
    std::this_thread::sleep_for(100ms);
    after = rss_kb(server_->pid());
  }
  EXPECT_LE(after, before + 32 * kMiB) << "before " << before / kMiB << " MiB, with the unread replies " << held / kMiB
                                       << " MiB, 10 s after them " << after / kMiB << " MiB";
  EXPECT_EQ(steady.failed(), 0) << "of " << steady.calls();
}

// Clients that grant every window at once and never read their socket: only the server can hold
// their replies back. 12 connections of 50 replies of 100,000 boreholes would hold some 6 GB; their
// first turns alone took the resident size 463 MiB above its start with a bound of 64 GiB. The
// calls they had under way take the database connections in turn with another client's, first come
// first served: on a loaded machine they keep that client's calls waiting past their deadline, so
// its calls count once those have had their statements.
TEST_F(ServerMemory, ConnectionsThatOpenEveryWindowAndNeverReadKeepTheProcessNearItsBoundAndAnotherClientIsServed) {
  constexpr int kConnections = 12;
  const long rss_before = rss_kb(server_->pid());
  const long before = list_statements();
  SteadyClient steady(stub());
  std::optional<long> held_back;
  const long peak = peak_rss_kb([&] {
    ASSERT_TRUE(start_stalled(kConnections, 50, "--open-windows"));
    held_back = list_statements_once_still(before, kAttackStatementsEnd);
    steady.count_from_now();
    std::this_thread::sleep_for(2s);
  });
  end_stalled();
  steady.stop();
  ASSERT_TRUE(held_back) << "ListBoreholes statements still ran " << kAttackStatementsEnd.count()
                         << " s after their clients' requests";
  EXPECT_TRUE(near_the_bound(rss_before, peak));
  EXPECT_EQ(steady.failed(), 0) << "of " << steady.calls() << " calls begun once the statements had ended";
  EXPECT_EQ(steady.failed_otherwise(), "") << "a call that failed other than by its deadline";
  EXPECT_LE(*held_back - before, (kTurns + 2) * kConnections)
      << "ListBoreholes statements of " << kConnections << " connections of 50 calls";
}

// Twice as many such connections as the pool has database connections (as many as a connection
// has turns): a client that takes nothing has only the calls begun before it held back run, those
// that had begun to wait for a database connection waiting on and those waiting for a turn never
// starting, so its connections cannot take the pool from another client's calls once those have had
// their statements (until then the other client's calls wait their turn behind them).
TEST_F(ServerMemory, ConnectionsThatOpenEveryWindowAndNeverReadStartNoFurtherCallsAndAnotherClientIsServedInTime) {
  constexpr int kConnections = 8;
  const long before = list_statements();
  SteadyClient steady(stub(), 5s);
  ASSERT_TRUE(start_stalled(kConnections, 50, "--open-windows"));
  const std::optional<long> held_back = list_statements_once_still(before, kAttackStatementsEnd);
  ASSERT_TRUE(held_back) << "ListBoreholes statements still ran " << kAttackStatementsEnd.count()
                         << " s after their clients' requests";
  steady.count_from_now();
  std::this_thread::sleep_for(3s);
  const long after = list_statements();
  steady.stop();
  end_stalled();
  EXPECT_EQ(steady.failed(), 0) << "of " << steady.calls() << " calls begun once the statements had ended";
  EXPECT_EQ(steady.failed_otherwise(), "") << "a call that failed other than by its deadline";
  // The first turns of each, and a few that took the turns its replies gave back as they paused
  // before it held back (on the old server, about twice as many ran).
  EXPECT_LE(*held_back - before, (kTurns + 2) * kConnections)
      << "ListBoreholes statements of " << kConnections << " connections of 50 calls";
  EXPECT_EQ(after - *held_back, 0) << "ListBoreholes statements while their clients held back";
}

// A client makes layer files as large as it likes by a fine step: 4 files of about 100 MB are more
// than the bound of 256 MiB leaves room for, and the export fails, having built no more than fits,
// while one of them is answered whole. Built all at once, the 4 took the process some 600 MB above
// its start.
TEST_F(ServerMemory, LayerFilesPastTheBoundFailTheExportWithoutTakingTheProcessPastIt) {
  const long before = rss_kb(server_->pid());
  std::size_t archive = 0;
  grpc::Status status;
  const long peak = peak_rss_kb([&] { status = export_layer_files(4, archive); });
  EXPECT_THAT(status, IsRefusalOf("bytes the server builds answers in"));
  EXPECT_EQ(archive, 0u);
  EXPECT_TRUE(near_the_bound(before, peak));

  status = export_layer_files(1, archive);
  EXPECT_TRUE(status.ok()) << status.error_message();
  EXPECT_GT(archive, 1'000'000u);
}

}  // namespace
}  // namespace tvk::testing
