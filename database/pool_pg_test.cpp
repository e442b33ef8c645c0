// The pool against a real PostgreSQL: its bound, its order, its checks, its hooks and the takers
// whose call ends.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <random>
#include <set>
#include <stop_token>
#include <thread>

#include "core/cancellation.h"
#include "core/client_hold.h"
#include "core/testing/wait_until.h"
#include "database/datastore_setup.h"
#include "database/rows.h"
#include "database/testing/test_database.h"
#include "helpers/log/log.h"

namespace tvk::db {
namespace {

using namespace std::chrono_literals;
using tvk::testing::wait_until;

std::string url() { return testing::schema_database("tvk_pool"); }

std::int32_t backend_pid(PooledConnection& c) {
  auto pid = c.run_exclusive([](DbConnection& conn) {
    return load_rows(conn, SqlWriter("SELECT pg_backend_pid()"), [](RowReader& r) { return r.int4(); });
  });
  EXPECT_TRUE(pid && *pid);
  return pid && *pid && !(*pid)->empty() ? (*pid)->front() : -1;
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
  std::vector<std::jthread> threads;  // joined also when the test stops early
  for (int i = 0; i < 16; ++i) threads.emplace_back(run, i);
  ASSERT_TRUE(wait_until([&] { return pool->status().connections == 16; }));
  // The sleeps are long enough for all sixteen to be open at once on a loaded machine.
  threads.emplace_back(run, 16);  // the seventeenth waits for a connection to come back
  ASSERT_TRUE(wait_until([&] { return pool->status().waiting == 1; }));
  for (auto& t : threads) t.join();
  EXPECT_EQ(pids.size(), 16u);
  EXPECT_EQ(most.load(), 16u);
  EXPECT_EQ(pool->status().connections, 16u);
  EXPECT_EQ(finished.back(), 16);
}

TEST(Pool, WaitersAreServedInArrivalOrderWithTheConnectionJustReturned) {
  auto pool = make_pool(url(), 1);  // two connections
  std::mutex mutex;
  std::vector<std::pair<int, std::int32_t>> served;
  // Made before the connections they wait for, so that a test stopped early gives those back
  // before it joins its waiters.
  std::vector<std::jthread> waiters;
  auto a = pool->get_pooled_connection();
  auto b = pool->get_pooled_connection();
  ASSERT_TRUE(a && b);
  const std::int32_t pid_a = backend_pid(*a), pid_b = backend_pid(*b);

  for (int i = 0; i < 5; ++i) {
    waiters.emplace_back([&, i] {
      auto c = pool->get_pooled_connection();
      ASSERT_TRUE(c);
      const auto pid = backend_pid(*c);
      std::lock_guard lock(mutex);
      served.emplace_back(i, pid);
    });  // each waiter gives its connection back when it ends, to the next one in the queue
    ASSERT_TRUE(wait_until([&] { return pool->status().waiting == static_cast<size_t>(i + 1); }));
  }
  { auto release = std::move(*a); }
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(mutex);
    return served.size() == 5;
  }));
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
  ASSERT_TRUE(wait_until([&] {
    auto n = load_rows(**admin, gone, decode_count);
    return n && n->front() == 0;
  }));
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
    ASSERT_NO_FATAL_FAILURE(terminate_backend(cluster.url("tvk_pool"), old_pid));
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
  std::stop_source call;
  std::optional<CancellationScope> scope(std::in_place, call.get_token());
  auto taken = pool->get_pooled_connection();
  ASSERT_TRUE(taken) << taken.error().message;
  const auto pid = backend_pid(*taken);
  call.request_stop();
  // A statement of the ended call is refused before it reaches the server, and the connection
  // stays as usable as it was.
  auto refused = taken->run_exclusive([](DbConnection& conn) { return conn.execute(SqlWriter("SELECT 1")); });
  ASSERT_TRUE(refused);
  ASSERT_FALSE(*refused);
  EXPECT_EQ(refused->error().message, kCancelledWorkText);
  auto another = pool->get_pooled_connection();
  ASSERT_FALSE(another);
  EXPECT_EQ(another.error().message, kCancelledWorkText);
  scope.reset();  // outside the call the same connection answers
  EXPECT_EQ(backend_pid(*taken), pid);
}

// How long an abandoned taker may take to return: leaving the queue takes microseconds, the rest is
// room for a loaded machine.
constexpr auto kAbandonedReturn = 1s;
// How long a live taker may take to be served once the slots it waits for have come back.
constexpr auto kServed = 5s;

std::shared_ptr<ConnectionPool> pool_of(size_t slots) {
  PoolSettings settings;
  settings.max_connections = slots;
  settings.url = url();
  settings.reuse_check = ReuseCheck::StateOnly;
  return ConnectionPool::create(std::move(settings));
}

// A taker on a thread of its own under its own call's cancellation, as a handler's work takes;
// `served` runs while it holds the connection.
class Taker {
 public:
  using Outcome = std::optional<std::string>;  // its error, none when it was served

  explicit Taker(
      std::shared_ptr<ConnectionPool> pool, std::function<void()> served = [] {},
      std::shared_ptr<ClientHold> hold = nullptr)
      : done_(std::async(std::launch::async, [pool, call = call_.get_token(), served, hold]() -> Outcome {
          CancellationScope scope(call);
          ClientHoldScope holding(hold);
          auto taken = pool->get_pooled_connection();
          if (!taken) return taken.error().message;
          served();
          return std::nullopt;
        })) {}
  Taker(Taker&&) = default;
  Taker& operator=(Taker&&) = default;
  // A test stopped early abandons its takers that still wait, instead of waiting for them for ever.
  ~Taker() { abandon(); }

  std::stop_token call() const { return call_.get_token(); }
  void abandon() { call_.request_stop(); }
  bool returns_soon() const { return done_.wait_for(kAbandonedReturn) == std::future_status::ready; }
  const std::shared_future<Outcome>& done() const { return done_; }
  // One still waiting by then is abandoned, so a lost slot fails the test instead of hanging it.
  Outcome result(std::chrono::steady_clock::time_point by = std::chrono::steady_clock::now() + kServed) {
    if (done_.wait_until(by) != std::future_status::ready) abandon();
    return done_.get();
  }

 private:
  std::stop_source call_;
  std::shared_future<Outcome> done_;
};

// Every slot free and every connection idle, nobody waiting: one taker gets all the slots at once.
void expect_every_slot_free(const std::shared_ptr<ConnectionPool>& pool) {
  const auto status = pool->status();
  EXPECT_EQ(status.waiting, 0u);
  EXPECT_EQ(status.idle, status.connections);
  std::vector<PooledConnection> held;
  Taker all(pool, [&] {
    while (held.size() + 1 < pool->settings().max_connections) {
      auto taken = pool->get_pooled_connection();
      if (!taken) return;
      held.push_back(std::move(*taken));
    }
  });
  EXPECT_EQ(all.result(std::chrono::steady_clock::now() + kAbandonedReturn), std::nullopt) << "a slot was lost";
  EXPECT_EQ(held.size() + 1, pool->settings().max_connections) << "a slot was lost";
}

TEST(Pool, AnAbandonedTakerLeavesTheQueueAtOnceAndTheOthersKeepTheirOrder) {
  auto pool = pool_of(1);
  auto held = pool->get_pooled_connection();
  ASSERT_TRUE(held);
  std::mutex mutex;
  std::vector<int> served;
  std::vector<Taker> takers;
  for (int i = 0; i < 5; ++i) {
    takers.emplace_back(pool, [&, i] {
      std::lock_guard lock(mutex);
      served.push_back(i);
    });
    ASSERT_TRUE(wait_until([&] { return pool->status().waiting == static_cast<size_t>(i + 1); }));
  }
  // The head, one in the middle and the last leave while the slot stays taken.
  for (const int i : {0, 2, 4}) {
    takers[i].abandon();
    EXPECT_TRUE(takers[i].returns_soon()) << "taker " << i << " still waits";
  }
  EXPECT_EQ(pool->status().waiting, 2u);
  { auto release = std::move(*held); }
  for (const int i : {0, 2, 4}) EXPECT_EQ(takers[i].result(), kCancelledWorkText) << i;
  for (const int i : {1, 3}) EXPECT_EQ(takers[i].result(), std::nullopt) << i;
  EXPECT_EQ(served, (std::vector<int>{1, 3}));
  expect_every_slot_free(pool);
}

TEST(Pool, ASlotGrantedToAnAbandonedTakerIsHandedOn) {
  struct Case {
    const char* name;
    bool at_grant;    // the slot comes back within the request that abandons the taker
    bool one_behind;  // a live taker waits behind it
  };
  for (const Case& c :
       {Case{"abandoned while waiting, alone", false, false}, Case{"abandoned while waiting, one behind", false, true},
        Case{"abandoned as granted, alone", true, false}, Case{"abandoned as granted, one behind", true, true}}) {
    SCOPED_TRACE(c.name);
    auto pool = pool_of(1);
    std::optional<PooledConnection> held;
    {
      auto taken = pool->get_pooled_connection();
      ASSERT_TRUE(taken);
      held.emplace(std::move(*taken));
    }
    Taker abandoned(pool);
    ASSERT_TRUE(wait_until([&] { return pool->status().waiting == 1; }));
    std::optional<Taker> behind;
    if (c.one_behind) {
      behind.emplace(pool);
      ASSERT_TRUE(wait_until([&] { return pool->status().waiting == 2; }));
    }
    if (c.at_grant) {
      // Registered after the waiter's own, so libstdc++ runs it first: the slot is granted to a
      // taker whose call has ended before it hears of that.
      std::stop_callback give_back(abandoned.call(), [&] { held.reset(); });
      abandoned.abandon();
    } else {
      abandoned.abandon();
      EXPECT_TRUE(abandoned.returns_soon());
      held.reset();
    }
    EXPECT_EQ(abandoned.result(), kCancelledWorkText);
    if (behind) {
      EXPECT_EQ(behind->result(), std::nullopt);
    }
    expect_every_slot_free(pool);
  }
}

TEST(Pool, ATakerWhoseClientHoldsBackKeepsItsPlaceWhileOthersPassAndIsServedAsSoonAsItTakesAgain) {
  auto pool = pool_of(1);
  auto held = pool->get_pooled_connection();
  ASSERT_TRUE(held);
  std::mutex mutex;
  std::vector<std::string> served;
  auto serve = [&](std::string name) {
    return [&, name] {
      std::lock_guard lock(mutex);
      served.push_back(name);
    };
  };
  auto hold = std::make_shared<ClientHold>();
  hold->set(true);
  Taker holding_back(pool, serve("holding back"), hold);
  ASSERT_TRUE(wait_until([&] { return pool->status().waiting == 1; }));
  Taker behind(pool, serve("behind"));
  ASSERT_TRUE(wait_until([&] { return pool->status().waiting == 2; }));

  { auto release = std::move(*held); }
  EXPECT_EQ(behind.result(), std::nullopt);
  // The slot stays free while its client holds back, and a newcomer takes it.
  EXPECT_EQ(pool->status().waiting, 1u);
  EXPECT_EQ(Taker(pool, serve("newcomer")).result(), std::nullopt);
  EXPECT_FALSE(holding_back.done().wait_for(50ms) == std::future_status::ready);

  hold->set(false);
  EXPECT_TRUE(holding_back.returns_soon()) << "not served once its client took again";
  EXPECT_EQ(holding_back.result(), std::nullopt);
  EXPECT_EQ(served, (std::vector<std::string>{"behind", "newcomer", "holding back"}));
  expect_every_slot_free(pool);
}

TEST(Pool, TakersAbandonedAtRandomMomentsAgainstReturnedConnectionsLoseNoSlot) {
  constexpr int kRounds = 40, kTakers = 8;
  for (const size_t slots : {1u, 2u}) {
    auto pool = pool_of(slots);
    std::mt19937 random(static_cast<unsigned>(slots));
    auto pause_us = [&random] { return std::chrono::microseconds(random() % 301); };
    for (int round = 0; round < kRounds && !::testing::Test::HasFailure(); ++round) {
      SCOPED_TRACE("slots " + std::to_string(slots) + ", round " + std::to_string(round));
      std::vector<PooledConnection> holders;
      while (holders.size() < slots) {
        auto taken = pool->get_pooled_connection();
        ASSERT_TRUE(taken);
        holders.push_back(std::move(*taken));
      }
      std::vector<bool> abandons(kTakers);
      std::vector<Taker> takers;
      std::vector<std::shared_future<Taker::Outcome>> abandoned;
      std::atomic<int> live_gave_up{0};
      // A live taker keeps its connection until every abandoned one has returned, so one left
      // queued behind it would wait for ever.
      auto live = [&abandoned, &live_gave_up] {
        const auto until = std::chrono::steady_clock::now() + kAbandonedReturn;
        for (const auto& a : abandoned) {
          if (a.wait_until(until) != std::future_status::ready) {
            ++live_gave_up;
            return;
          }
        }
      };
      takers.reserve(kTakers);
      for (int i = 0; i < kTakers; ++i) {
        abandons[i] = random() % 2 == 0;
        if (abandons[i]) {
          takers.emplace_back(pool);
          abandoned.push_back(takers.back().done());
        } else {
          takers.emplace_back(pool, live);
        }
      }
      ASSERT_TRUE(wait_until([&] { return pool->status().waiting == static_cast<size_t>(kTakers); }));
      // Cancels and returned connections race: each side pauses a random moment before each step.
      std::vector<std::pair<std::chrono::microseconds, Taker*>> cancels;
      for (int i = 0; i < kTakers; ++i)
        if (abandons[i]) cancels.emplace_back(pause_us(), &takers[i]);
      std::thread canceller([&cancels] {
        for (auto& [pause, taker] : cancels) {
          std::this_thread::sleep_for(pause);
          taker->abandon();
        }
      });
      while (!holders.empty()) {
        std::this_thread::sleep_for(pause_us());
        holders.pop_back();
      }
      canceller.join();
      const auto by = std::chrono::steady_clock::now() + kServed;
      for (int i = 0; i < kTakers; ++i) {
        const auto result = takers[i].result(by);
        if (abandons[i]) {
          EXPECT_TRUE(!result || *result == kCancelledWorkText) << i << ": " << result.value_or("");
        } else {
          EXPECT_EQ(result, std::nullopt) << i;
        }
      }
      EXPECT_EQ(live_gave_up.load(), 0) << "an abandoned taker stayed queued behind a live one";
      expect_every_slot_free(pool);
    }
  }
}

}  // namespace
}  // namespace tvk::db
