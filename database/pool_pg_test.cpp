// The pool against a real PostgreSQL: its bound, its order, its checks and its hooks.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "core/cancellation.h"
#include "database/datastore_setup.h"
#include "database/rows.h"
#include "database/testing/test_database.h"
#include "helpers/log/log.h"

namespace tvk::db {
namespace {

using namespace std::chrono_literals;

std::string url() { return testing::schema_database("tvk_pool"); }

std::int32_t backend_pid(PooledConnection& c) {
  auto pid = c.run_exclusive([](DbConnection& conn) {
    return load_rows(conn, SqlWriter("SELECT pg_backend_pid()"), [](RowReader& r) { return r.int4(); });
  });
  EXPECT_TRUE(pid && *pid);
  return pid && *pid && !(*pid)->empty() ? (*pid)->front() : -1;
}

template <class Pred>
void wait_until(Pred pred) {
  for (int i = 0; i < 2000 && !pred(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(pred());
}

std::shared_ptr<ConnectionPool> make_pool(const std::string& u, unsigned processors) {
  auto datastore = create(u, std::nullopt, std::nullopt, *parse_language_id("de"), false, processors);
  EXPECT_TRUE(datastore);
  return (*datastore)->pool;
}

TEST(Pool, SeventeenSlowStatementsWithEightProcessorsUseSixteenConnections) {
  auto pool = make_pool(url(), 8);
  EXPECT_EQ(pool->status().max_connections, 16u);
  std::mutex mutex;
  std::set<std::int32_t> pids;
  std::vector<int> finished;
  std::atomic<size_t> most{0};
  auto run = [&](int index) {
    auto taken = pool->get_pooled_connection();
    ASSERT_TRUE(taken) << taken.error().message;
    most = std::max<size_t>(most, pool->status().connections);
    const auto pid = backend_pid(*taken);
    auto slept = taken->run_exclusive([](DbConnection& conn) { return conn.execute(SqlWriter("SELECT pg_sleep(3)")); });
    EXPECT_TRUE(slept && *slept);
    std::lock_guard lock(mutex);
    pids.insert(pid);
    finished.push_back(index);
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) threads.emplace_back(run, i);
  wait_until([&] { return pool->status().connections == 16; });
  // The sleeps are long enough for all sixteen to be open at once on a loaded machine.
  threads.emplace_back(run, 16);  // the seventeenth waits for a connection to come back
  wait_until([&] { return pool->status().waiting == 1; });
  for (auto& t : threads) t.join();
  EXPECT_EQ(pids.size(), 16u);
  EXPECT_EQ(most.load(), 16u);
  EXPECT_EQ(pool->status().connections, 16u);
  EXPECT_EQ(finished.back(), 16);
}

TEST(Pool, WaitersAreServedInArrivalOrderWithTheConnectionJustReturned) {
  auto pool = make_pool(url(), 1);  // two connections
  auto a = pool->get_pooled_connection();
  auto b = pool->get_pooled_connection();
  ASSERT_TRUE(a && b);
  const std::int32_t pid_a = backend_pid(*a), pid_b = backend_pid(*b);

  std::mutex mutex;
  std::vector<std::pair<int, std::int32_t>> served;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 5; ++i) {
    waiters.emplace_back([&, i] {
      auto c = pool->get_pooled_connection();
      ASSERT_TRUE(c);
      const auto pid = backend_pid(*c);
      std::lock_guard lock(mutex);
      served.emplace_back(i, pid);
    });  // each waiter gives its connection back when it ends, to the next one in the queue
    wait_until([&] { return pool->status().waiting == static_cast<size_t>(i + 1); });
  }
  { auto release = std::move(*a); }
  wait_until([&] {
    std::lock_guard lock(mutex);
    return served.size() == 5;
  });
  for (auto& t : waiters) t.join();
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(served[i].first, i);
    EXPECT_EQ(served[i].second, pid_a);  // b is still held
  }
  EXPECT_NE(pid_a, pid_b);
}

TEST(Pool, IdleConnectionsComeBackOldestReturnedFirst) {
  auto pool = make_pool(url(), 2);
  std::int32_t first, second;
  {
    auto a = pool->get_pooled_connection();
    auto b = pool->get_pooled_connection();
    first = backend_pid(*a);
    second = backend_pid(*b);
    { auto drop = std::move(*a); }
    { auto drop = std::move(*b); }
  }
  auto again_a = pool->get_pooled_connection();
  auto again_b = pool->get_pooled_connection();
  EXPECT_EQ(backend_pid(*again_a), first);
  EXPECT_EQ(backend_pid(*again_b), second);
  EXPECT_EQ(again_a->usage().reuse_count, 1u);
}

void terminate_backend(const std::string& admin_url, std::int32_t pid) {
  auto admin = DbConnection::open(admin_url);
  ASSERT_TRUE(admin);
  SqlWriter kill("SELECT pg_terminate_backend(");
  kill.bind(BindValue::int4(pid)).text(")");
  ASSERT_TRUE((*admin)->execute(kill));
  SqlWriter gone("SELECT COUNT(*) FROM pg_stat_activity WHERE pid = ");
  gone.bind(BindValue::int4(pid));
  wait_until([&] {
    auto n = load_rows(**admin, gone, decode_count);
    return n && n->front() == 0;
  });
  // The backend leaves the activity list just before its process ends and the socket closes.
  std::this_thread::sleep_for(200ms);
}

TEST(Pool, AKilledBackendIsReplacedOnNextUse) {
  auto& cluster = tvk::testing::shared_pg_cluster();
  url();
  // The numeric address checks with a statement, the host name by the connection's state alone.
  for (const std::string& u :
       {cluster.url("tvk_pool"), "postgres://postgres@localhost:" + std::to_string(cluster.port()) + "/tvk_pool"}) {
    SCOPED_TRACE(u);
    auto pool = make_pool(u, 1);
    std::int32_t old_pid;
    {
      auto c = pool->get_pooled_connection();
      ASSERT_TRUE(c);
      old_pid = backend_pid(*c);
    }
    terminate_backend(cluster.url("tvk_pool"), old_pid);
    auto c = pool->get_pooled_connection();
    ASSERT_TRUE(c);
    const auto new_pid = backend_pid(*c);
    EXPECT_NE(new_pid, old_pid);
    EXPECT_GT(new_pid, 0);
    EXPECT_EQ(pool->status().connections, 1u);
  }
}

TEST(Pool, WorkEndingWithAnExceptionDiscardsTheConnection) {
  auto pool = make_pool(url(), 1);
  std::int32_t pid;
  {
    auto c = pool->get_pooled_connection();
    pid = backend_pid(*c);
    auto failed = c->run_exclusive([](DbConnection&) -> int { throw std::runtime_error("boom"); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "The pool's blocking task ended abnormally: boom");
  }
  auto c = pool->get_pooled_connection();
  EXPECT_NE(backend_pid(*c), pid);
  EXPECT_EQ(pool->status().connections, 1u);
}

TEST(Pool, AConnectionLeftInATransactionIsNotReused) {
  auto pool = make_pool(url(), 1);
  std::int32_t pid;
  {
    auto c = pool->get_pooled_connection();
    pid = backend_pid(*c);
    auto begun = c->run_exclusive([](DbConnection& conn) { return conn.execute(SqlWriter("BEGIN")); });
    ASSERT_TRUE(begun && *begun);
  }
  auto c = pool->get_pooled_connection();
  EXPECT_NE(backend_pid(*c), pid);
  EXPECT_EQ(pool->status().connections, 1u);
}

TEST(Pool, AnUnreachableServerFailsEveryTakingAtOnce) {
  const std::string dead = "postgres://postgres@127.0.0.1:" + std::to_string(tvk::testing::free_tcp_port()) + "/x";
  auto pool = make_pool(dead, 1);
  for (int i = 0; i < 3; ++i) {  // more than the pool's two slots: no slot is kept
    auto c = pool->get_pooled_connection();
    ASSERT_FALSE(c);
    EXPECT_TRUE(c.error().message.starts_with(
        "Error occurred while creating a new object: Failed to establish connection: connection to server at"))
        << c.error().message;
  }
  EXPECT_EQ(pool->status().connections, 0u);
}

TEST(Pool, HooksLogNewAndReusedConnections) {
  log::ScopedCapture capture;
  auto pool = make_pool(url(), 1);
  { auto c = pool->get_pooled_connection(); }
  { auto c = pool->get_pooled_connection(); }
  auto events = capture.events_of("tvk_database_core::connection");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].level, log::Level::Info);
  EXPECT_EQ(events[0].message, "Open a new connection for the connection pool");
  ASSERT_EQ(events[0].fields.size(), 1u);
  EXPECT_EQ(events[0].fields[0].name, "metrics");
  EXPECT_TRUE(std::get<log::Display>(events[0].fields[0].value).text.find("recycled: None, recycle_count: 0") !=
              std::string::npos);
  EXPECT_EQ(events[1].level, log::Level::Debug);
  EXPECT_EQ(events[1].message, "Return connection to the pool");

  auto establish = capture.events_of("tvk_database_core::connection_instrumentation");
  ASSERT_FALSE(establish.empty());
  EXPECT_EQ(establish[0].message, "Established new database connection");
  EXPECT_EQ(establish[0].spans, (std::vector<std::string>{"establish_connection"}));
}

}  // namespace
}  // namespace tvk::db

namespace tvk::db {
namespace {

TEST(Pool, WorkOfAnEndedCallTakesNoConnectionAndSendsNoStatement) {
  auto pool = make_pool(url(), 1);
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  CancellationScope scope(cancelled);
  auto taken = pool->get_pooled_connection();
  ASSERT_TRUE(taken) << taken.error().message;
  const auto pid = backend_pid(*taken);
  cancelled->store(true);
  // A statement of the ended call is refused before it reaches the server, and the connection
  // stays as usable as it was.
  auto refused = taken->run_exclusive([](DbConnection& conn) { return conn.execute(SqlWriter("SELECT 1")); });
  ASSERT_TRUE(refused);
  ASSERT_FALSE(*refused);
  EXPECT_EQ(refused->error().message, kCancelledWorkText);
  auto another = pool->get_pooled_connection();
  ASSERT_FALSE(another);
  EXPECT_EQ(another.error().message, kCancelledWorkText);
  cancelled->store(false);
  EXPECT_EQ(backend_pid(*taken), pid);
}

}  // namespace
}  // namespace tvk::db
