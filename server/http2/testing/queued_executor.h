#pragma once
// The session's work for tests that run the session themselves: queued from any thread and run
// when the owner (the thread that made it) asks for it; deadlines pass only when told. Work posted
// after close() is dropped, as a connection that is gone drops it.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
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
  void post_after(std::chrono::nanoseconds, Work work) override {
    std::lock_guard lock(mu_);
    if (!closed_) timers_.push_back(std::move(work));
  }
  bool is_current() const override { return std::this_thread::get_id() == owner_; }

  std::optional<Work> next() {
    std::lock_guard lock(mu_);
    if (queue_.empty()) return std::nullopt;
    Work work = std::move(queue_.front());
    queue_.pop_front();
    return work;
  }
  // Every deadline armed so far passes: its work is queued.
  void expire_timers() {
    std::lock_guard lock(mu_);
    for (auto& work : timers_) queue_.push_back(std::move(work));
    timers_.clear();
  }
  // Waits up to `most` for work from another thread.
  void wait_for_work(std::chrono::milliseconds most) {
    std::unique_lock lock(mu_);
    posted_.wait_for(lock, most, [&] { return !queue_.empty(); });
  }
  void close() {
    std::deque<Work> dropped, timers;  // destroyed after the lock is given back
    std::lock_guard lock(mu_);
    closed_ = true;
    dropped.swap(queue_);
    timers.swap(timers_);
  }

 private:
  const std::thread::id owner_ = std::this_thread::get_id();
  std::mutex mu_;
  std::condition_variable posted_;
  std::deque<Work> queue_;
  std::deque<Work> timers_;
  bool closed_ = false;
};

}  // namespace tvk::http2::testing
