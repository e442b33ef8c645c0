#pragma once
// The session's work for tests that run the session themselves: queued from any thread and run
// when the owner (the thread that made it) asks for it; deadlines pass only when told. Work posted
// after close() is dropped, as a connection that is gone drops it; a deadline whose handle is
// dropped is cancelled.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "server/http2/server_session.h"

namespace tvk::http2::testing {

class QueuedExecutor final : public SessionExecutor {
 public:
  using Work = std::function<void(ServerSession&)>;

  void post(Work work) override {
    std::lock_guard lock(mu_);
    if (closed_) return;
    queue_.push_back(std::move(work));
    posted_.notify_all();
  }
  std::unique_ptr<DelayedWork> post_after(std::chrono::nanoseconds, Work work) override {
    std::lock_guard lock(mu_);
    const std::uint64_t id = next_timer_++;
    if (!closed_) timers_.emplace(id, std::move(work));
    return std::make_unique<Timer>(*this, id);
  }
  bool is_current() const override { return std::this_thread::get_id() == owner_; }

  std::optional<Work> next() {
    std::lock_guard lock(mu_);
    if (queue_.empty()) return std::nullopt;
    Work work = std::move(queue_.front());
    queue_.pop_front();
    return work;
  }
  // Every deadline armed so far and not cancelled passes: its work is queued.
  void expire_timers() {
    std::lock_guard lock(mu_);
    for (auto& [id, work] : timers_) queue_.push_back(std::move(work));
    timers_.clear();
  }
  // The deadlines armed and neither passed nor cancelled.
  std::size_t armed_timers() const {
    std::lock_guard lock(mu_);
    return timers_.size();
  }
  // Waits up to `most` for work from another thread.
  void wait_for_work(std::chrono::milliseconds most) {
    std::unique_lock lock(mu_);
    posted_.wait_for(lock, most, [&] { return !queue_.empty(); });
  }
  void close() {
    std::deque<Work> dropped;  // destroyed after the lock is given back
    std::map<std::uint64_t, Work> timers;
    std::lock_guard lock(mu_);
    closed_ = true;
    dropped.swap(queue_);
    timers.swap(timers_);
  }

 private:
  // Cancels its deadline when dropped. The executor outlives it: what holds one holds the session's
  // executor as well.
  class Timer final : public DelayedWork {
   public:
    Timer(QueuedExecutor& executor, std::uint64_t id) : executor_(executor), id_(id) {}
    ~Timer() override {
      std::optional<Work> cancelled;  // destroyed after the lock is given back
      std::lock_guard lock(executor_.mu_);
      if (auto it = executor_.timers_.find(id_); it != executor_.timers_.end()) {
        cancelled = std::move(it->second);
        executor_.timers_.erase(it);
      }
    }

   private:
    QueuedExecutor& executor_;
    const std::uint64_t id_;
  };

  const std::thread::id owner_ = std::this_thread::get_id();
  mutable std::mutex mu_;
  std::condition_variable posted_;
  std::deque<Work> queue_;
  std::map<std::uint64_t, Work> timers_;
  std::uint64_t next_timer_ = 0;
  bool closed_ = false;
};

}  // namespace tvk::http2::testing
