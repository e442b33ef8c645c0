#pragma once
// The connection pool: at most `max_connections` connections, takers served in the order in which
// they began to wait, no time limits. A taker whose client holds back what it is sent is passed
// over, keeping its place, until its client takes again: a client that takes nothing cannot have
// the database work for it while others wait. Taking blocks the calling thread (a blocking-pool
// thread) until a slot is free or the taker's call ends; idle connections are handed out
// oldest-returned first after a check. A connection given back after it took a row larger than
// largest_kept_row_bytes is closed, as libpq's input buffer would keep that row's size for good.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>

#include "core/client_hold.h"
#include "core/error.h"
#include "database/connection.h"

namespace tvk::db {

enum class ReuseCheck {
  StateOnly,      // the connection's own state only, no exchange with the server
  TestStatement,  // in addition "SELECT $1" with the integer 1 must succeed
};

struct UsageRecord {
  std::chrono::system_clock::time_point opened_at;
  std::optional<std::chrono::system_clock::time_point> last_reused_at;
  std::uint64_t reuse_count = 0;

  std::string debug() const;
};

// Called with a new connection before it is handed out, and with an idle connection that has
// passed its reuse check; a failure discards the connection.
using PoolHook = std::function<Result<void>(DbConnection&, const UsageRecord&)>;

struct PoolSettings {
  size_t max_connections = 1;
  std::string url;
  ReuseCheck reuse_check = ReuseCheck::TestStatement;
  PoolHook after_open;
  PoolHook after_check;
};

struct PoolStatus {
  size_t max_connections;
  size_t connections;  // handed out and idle
  size_t idle;
  size_t waiting;  // takers waiting for a slot
};

class ConnectionPool;

// Why run_exclusive handed back no value of the work: the connection had been taken away before
// the work ran (Aborted), or the work ended abnormally (Failed).
struct RunError : Error {
  enum class Kind { Failed, Aborted };
  Kind kind{Kind::Failed};
};

template <class T>
using RunResult = Result<T, RunError>;

// One pooled connection, held by one operation. Releasing the handle returns the connection to
// the back of the idle list.
class PooledConnection {
 public:
  PooledConnection(PooledConnection&& other) noexcept = default;
  PooledConnection& operator=(PooledConnection&&) = delete;
  PooledConnection(const PooledConnection&) = delete;
  ~PooledConnection();

  // Runs `work` with exclusive use of the connection on this thread and returns its value.
  // Fails when `work` ends with an exception (the connection is then marked unusable and
  // discarded at its next check) or when the connection has been taken away (kind Aborted).
  template <class Work>
  auto run_exclusive(Work&& work) -> RunResult<std::invoke_result_t<Work, DbConnection&>>;

  const UsageRecord& usage() const;

 private:
  friend class ConnectionPool;
  struct Entry;
  PooledConnection(std::unique_ptr<Entry> entry, std::weak_ptr<ConnectionPool> pool)
      : entry_(std::move(entry)), pool_(std::move(pool)) {}
  std::unique_ptr<Entry> entry_;
  std::weak_ptr<ConnectionPool> pool_;
};

struct PooledConnection::Entry {
  std::mutex mutex;
  bool poisoned = false;  // a previous user ended with an exception while holding it
  std::unique_ptr<DbConnection> connection;
  UsageRecord usage;
};

class ConnectionPool : public std::enable_shared_from_this<ConnectionPool> {
 public:
  static std::shared_ptr<ConnectionPool> create(PoolSettings settings);

  // Waits for a free slot, then hands out the oldest idle connection that passes its check,
  // or opens a new one. Fails when a new connection cannot be opened or its hook fails, and with
  // kCancelledWorkText when the current call ends before it has its slot: it leaves the queue then
  // at once, and a slot granted to it goes on to the next taker.
  Result<PooledConnection> get_pooled_connection();

  PoolStatus status() const;
  const PoolSettings& settings() const { return settings_; }

 private:
  friend class PooledConnection;
  using Entry = PooledConnection::Entry;
  explicit ConnectionPool(PoolSettings settings)
      : settings_(std::move(settings)), permits_(settings_.max_connections) {}

  // False, holding no slot, once `cancel` is requested. While `hold` (may be null) says that the
  // taker's client holds back, the taker keeps its place and others take the slots.
  bool acquire_slot(const std::stop_token& cancel, const std::shared_ptr<ClientHold>& hold);
  void release_slot();
  // Under the mutex: the free slots go to the longest waiters whose client takes what it is sent.
  void hand_out();
  bool check_for_reuse(Entry& entry);
  bool keep_idle(Entry& entry);
  void discard(std::unique_ptr<Entry> entry);
  void give_back(std::unique_ptr<Entry> entry);

  // One waiting taker; granted a slot directly by the one who frees it. Its call's cancellation
  // wakes it too (condition_variable_any's stop_token wait).
  struct Waiter {
    explicit Waiter(std::shared_ptr<ClientHold> h) : hold(std::move(h)) {}
    std::shared_ptr<ClientHold> hold;
    std::condition_variable_any cv;
    bool granted = false;
    bool held() const { return hold && hold->held(); }
  };

  const PoolSettings settings_;
  mutable std::mutex mutex_;
  size_t permits_;
  std::deque<Waiter*> waiters_;
  std::deque<std::unique_ptr<Entry>> idle_;
  size_t connections_ = 0;
};

template <class Work>
auto PooledConnection::run_exclusive(Work&& work) -> RunResult<std::invoke_result_t<Work, DbConnection&>> {
  using R = std::invoke_result_t<Work, DbConnection&>;
  std::unique_lock lock(entry_->mutex);
  if (entry_->poisoned) {
    return unexpected(RunError{Error::make("The connection's previous work ended abnormally"), RunError::Kind::Failed});
  }
  if (!entry_->connection) return unexpected(RunError{Error::make("Aborted"), RunError::Kind::Aborted});
  auto failed = [&](const std::string& what) {
    entry_->poisoned = true;
    return RunError{what.empty() ? Error::make("A failure without a message happened while using a pooled connection")
                                 : Error::make("The pool's blocking task ended abnormally: " + what),
                    RunError::Kind::Failed};
  };
  try {
    if constexpr (std::is_void_v<R>) {
      std::forward<Work>(work)(*entry_->connection);
      return {};
    } else {
      return RunResult<R>(std::forward<Work>(work)(*entry_->connection));
    }
  } catch (const std::exception& e) {
    return unexpected(failed(e.what()));
  } catch (...) {
    return unexpected(failed(""));
  }
}

// Hooks the server installs: they log the life of the connections.
Result<void> on_connection_create(DbConnection& connection, const UsageRecord& usage);
Result<void> on_connection_recycle(DbConnection& connection, const UsageRecord& usage);

}  // namespace tvk::db
