#include "helpers/runtime/blocking_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "helpers/log/log.h"

namespace tvk::runtime {

struct BlockingPool::State {
  State(std::size_t cap, std::chrono::milliseconds idle) : max_threads(cap), idle_timeout(idle) {}

  const std::size_t max_threads;
  const std::chrono::milliseconds idle_timeout;

  std::mutex mu;
  std::condition_variable work_ready;
  std::condition_variable thread_ended;
  std::condition_variable no_work;
  std::deque<Task> queue;
  std::size_t threads = 0;
  std::size_t idle = 0;
  std::size_t running = 0;
  bool stopping = false;
};

namespace {

// The body of one pool thread: takes tasks until it has been idle for the idle time-out, or until
// the pool stops and the queue is empty.
void run_thread(std::shared_ptr<BlockingPool::State> s) {
  std::unique_lock lock(s->mu);
  for (;;) {
    if (s->queue.empty() && !s->stopping) {
      ++s->idle;
      bool woken = s->work_ready.wait_for(lock, s->idle_timeout, [&] { return !s->queue.empty() || s->stopping; });
      --s->idle;
      if (!woken) break;
    }
    if (s->queue.empty()) break;  // stopping, nothing left to run
    Task task = std::move(s->queue.front());
    s->queue.pop_front();
    ++s->running;
    lock.unlock();
    task();
    task = Task();  // the closure's captures go before the lock is taken again
    lock.lock();
    if (--s->running == 0 && s->queue.empty()) s->no_work.notify_all();
  }
  --s->threads;
  s->thread_ended.notify_all();
}

}  // namespace

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_timeout)
    : state_(std::make_shared<State>(max_threads > 0 ? max_threads : 1, idle_timeout)) {}

BlockingPool::~BlockingPool() {
  std::unique_lock lock(state_->mu);
  state_->stopping = true;
  state_->work_ready.notify_all();
  state_->thread_ended.wait(lock, [&] { return state_->threads == 0; });
}

void BlockingPool::spawn(Task task) {
  Task wrapped = [span = log::Span::current(), inner = std::move(task)]() mutable {
    auto entered = span.enter();
    inner();
  };
  std::unique_lock lock(state_->mu);
  state_->queue.push_back(std::move(wrapped));
  // Idle threads that are not yet spoken for take the queued tasks; otherwise start a thread
  // while the cap allows, else the task waits for the next free thread.
  if (state_->queue.size() <= state_->idle) {
    state_->work_ready.notify_one();
    return;
  }
  if (state_->threads >= state_->max_threads) return;
  try {
    std::thread(run_thread, state_).detach();
    ++state_->threads;
  } catch (const std::system_error& e) {
    // The task stays queued for a running thread.
    log::event(log::Level::Error, "tvk_runtime::blocking_pool", "failed to start a blocking thread",
               {{"error", std::string(e.what())}, {"threads", static_cast<std::uint64_t>(state_->threads)}});
  }
}

std::size_t BlockingPool::max_threads() const noexcept { return state_->max_threads; }

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(state_->mu);
  return state_->threads;
}

std::size_t BlockingPool::queued_count() const {
  std::lock_guard lock(state_->mu);
  return state_->queue.size();
}

void BlockingPool::wait_idle() const {
  std::unique_lock lock(state_->mu);
  state_->no_work.wait(lock, [&] { return state_->running == 0 && state_->queue.empty(); });
}

}  // namespace tvk::runtime
