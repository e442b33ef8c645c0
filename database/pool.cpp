#include "database/pool.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <utility>

#include "core/cancellation.h"
#include "core/client_hold.h"
#include "database/statements.h"
#include "helpers/log/log.h"

namespace tvk::db {
namespace {

constexpr std::string_view connection_target = "tvk_database_core::connection";

std::string utc_text(std::chrono::system_clock::time_point t) {
  const auto since = t.time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since - secs).count();
  const std::time_t tt = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(micros));
  return buf;
}

}  // namespace

std::string UsageRecord::debug() const {
  return "Metrics { created: " + utc_text(opened_at) +
         ", recycled: " + (last_reused_at ? "Some(" + utc_text(*last_reused_at) + ")" : std::string("None")) +
         ", recycle_count: " + std::to_string(reuse_count) + " }";
}

PooledConnection::~PooledConnection() {
  if (!entry_) return;
  if (auto pool = pool_.lock()) {
    pool->give_back(std::move(entry_));
  } else {
    entry_.reset();  // the pool is gone: close the connection
  }
}

const UsageRecord& PooledConnection::usage() const { return entry_->usage; }

std::shared_ptr<ConnectionPool> ConnectionPool::create(PoolSettings settings) {
  if (settings.max_connections == 0) settings.max_connections = 1;
  return std::shared_ptr<ConnectionPool>(new ConnectionPool(std::move(settings)));
}

bool ConnectionPool::acquire_slot(const std::stop_token& cancel, const std::shared_ptr<ClientHold>& hold) {
  Waiter me(hold);
  {
    std::lock_guard lock(mutex_);
    if (cancel.stop_requested()) return false;
    waiters_.push_back(&me);
    hand_out();
    if (me.granted) return true;  // a slot was free
  }
  // A slot that comes free while the client holds back is taken as soon as it takes again. The
  // waker takes the pool's lock, so it comes and goes while the lock is not held.
  const ClientHold::Wait wait(hold, [this] {
    std::lock_guard lock(mutex_);
    hand_out();
  });
  std::unique_lock lock(mutex_);
  hand_out();  // the client may have taken again before the waker was there
  // The wake-up on cancellation takes only the waiter's own lock, on the thread that cancels.
  me.cv.wait(lock, cancel, [&] { return me.granted; });
  // Grants happen under the lock, so one that is not granted is still queued.
  if (!me.granted) waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &me));
  lock.unlock();
  if (!me.granted) return false;
  if (!cancel.stop_requested()) return true;
  release_slot();  // cancelled as it was granted: the slot goes on
  return false;
}

void ConnectionPool::release_slot() {
  std::lock_guard lock(mutex_);
  ++permits_;
  hand_out();
}

void ConnectionPool::hand_out() {
  // Straight to the waiter, so that nobody can overtake it.
  for (auto it = waiters_.begin(); permits_ > 0 && it != waiters_.end();) {
    Waiter* next = *it;
    if (next->held()) {
      ++it;
      continue;
    }
    it = waiters_.erase(it);
    --permits_;
    next->granted = true;
    next->cv.notify_one();
  }
}

bool ConnectionPool::check_for_reuse(Entry& entry) {
  std::unique_lock lock(entry.mutex);
  if (entry.poisoned || !entry.connection) return false;
  DbConnection& conn = *entry.connection;
  if (conn.in_error_state() || conn.in_transaction()) return false;
  // A server that went away (restart, terminated backend) leaves libpq's status bad; such a
  // connection would otherwise stay pooled for ever under the state-only check.
  if (!conn.is_usable()) return false;
  if (settings_.reuse_check == ReuseCheck::TestStatement && !conn.execute(connection_check_statement())) return false;
  if (settings_.after_check && !settings_.after_check(conn, entry.usage)) return false;
  ++entry.usage.reuse_count;
  entry.usage.last_reused_at = std::chrono::system_clock::now();
  return true;
}

void ConnectionPool::discard(std::unique_ptr<Entry> entry) {
  {
    std::lock_guard lock(mutex_);
    --connections_;
  }
  entry.reset();  // closes the connection; libpq sends its goodbye without waiting for an answer
}

// A connection that took a large row keeps libpq's grown buffer, and one left poisoned, in a
// transaction or in an error state would hold its session's state until the next take: all are
// closed at once.
bool ConnectionPool::keep_idle(Entry& entry) {
  if (entry.poisoned || !entry.connection) return false;
  const DbConnection& conn = *entry.connection;
  return conn.largest_row_bytes() <= largest_kept_row_bytes && !conn.in_transaction() && !conn.in_error_state();
}

void ConnectionPool::give_back(std::unique_ptr<Entry> entry) {
  if (!keep_idle(*entry)) {
    discard(std::move(entry));
    release_slot();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(entry));
  }
  release_slot();
}

Result<PooledConnection> ConnectionPool::get_pooled_connection() {
  // A call that has ended takes no connection, also not after waiting for one.
  if (!acquire_slot(current_cancel_flag(), current_client_hold())) return unexpected(Error::make(kCancelledWorkText));
  for (;;) {
    std::unique_ptr<Entry> entry;
    {
      std::lock_guard lock(mutex_);
      if (idle_.empty()) break;
      entry = std::move(idle_.front());
      idle_.pop_front();
    }
    if (check_for_reuse(*entry)) return PooledConnection(std::move(entry), weak_from_this());
    discard(std::move(entry));
  }

  auto opened = DbConnection::open(settings_.url);
  if (!opened) {
    release_slot();
    return unexpected(Error::make("Error occurred while creating a new object: Failed to establish connection: " +
                                  opened.error().text));
  }
  auto entry = std::make_unique<Entry>();
  entry->connection = std::move(*opened);
  entry->usage.opened_at = std::chrono::system_clock::now();
  {
    std::lock_guard lock(mutex_);
    ++connections_;
  }
  if (settings_.after_open) {
    auto hooked = settings_.after_open(*entry->connection, entry->usage);
    if (!hooked) {
      discard(std::move(entry));
      release_slot();
      return unexpected(Error::make("Error occurred in the after-open hook: " + hooked.error().message + "\n"));
    }
  }
  return PooledConnection(std::move(entry), weak_from_this());
}

PoolStatus ConnectionPool::status() const {
  std::lock_guard lock(mutex_);
  return PoolStatus{settings_.max_connections, connections_, idle_.size(), waiters_.size()};
}

Result<void> on_connection_create(DbConnection&, const UsageRecord& usage) {
  log::event(log::Level::Info, connection_target, "Open a new connection for the connection pool",
             {{"metrics", log::Display{usage.debug()}}});
  return {};  // the set-up step that follows does nothing
}

Result<void> on_connection_recycle(DbConnection&, const UsageRecord& usage) {
  if (log::enabled(log::Level::Debug, connection_target))
    log::event(log::Level::Debug, connection_target, "Return connection to the pool",
               {{"metrics", log::Display{usage.debug()}}});
  return {};
}

}  // namespace tvk::db
