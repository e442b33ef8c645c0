#pragma once
// The pool of blocking threads. Work that may wait (database statements, files, LAS building) runs
// here and never on the worker threads that serve the connections. Threads start on demand up to
// a cap and end after they have been idle for a while; closures beyond the cap wait in a
// first-come-first-served queue.

#include <chrono>
#include <cstddef>
#include <exception>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

#include "helpers/runtime/task.h"

namespace tvk::runtime {

// Blocking threads allowed besides the worker threads.
inline constexpr std::size_t blocking_threads_besides_workers = 512;
// A blocking thread that has had nothing to do for this long ends.
inline constexpr std::chrono::milliseconds blocking_thread_idle_timeout{10'000};

class BlockingPool {
 public:
  // The cap for a runtime with `worker_count` workers: worker_count + 512 threads.
  static std::size_t cap_for_workers(std::size_t worker_count) {
    return worker_count + blocking_threads_besides_workers;
  }

  explicit BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_timeout = blocking_thread_idle_timeout);
  // Lets the queued closures run, then waits until every pool thread has ended.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs `task` on a pool thread. The log span current on the calling thread now is entered
  // around the task there. A task must not throw (an escaping exception ends the process).
  void spawn(Task task);

  // Runs `f` on a pool thread and hands its result (or its exception) back through the future.
  template <class F>
  auto spawn_future(F&& f) -> std::future<std::invoke_result_t<std::decay_t<F>&>> {
    using R = std::invoke_result_t<std::decay_t<F>&>;
    std::promise<R> promise;
    auto future = promise.get_future();
    spawn([fn = std::decay_t<F>(std::forward<F>(f)), p = std::move(promise)]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          fn();
          p.set_value();
        } else {
          p.set_value(fn());
        }
      } catch (...) {
        p.set_exception(std::current_exception());
      }
    });
    return future;
  }

  std::size_t max_threads() const noexcept;
  // Threads alive now (running a task or idle).
  std::size_t thread_count() const;
  // Tasks waiting for a thread.
  std::size_t queued_count() const;
  // Waits until no task is queued or running; a task counts as running until its closure is
  // destroyed. Tasks spawned meanwhile are waited for as well.
  void wait_idle() const;

  struct State;  // opaque; shared with the pool's threads

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tvk::runtime
