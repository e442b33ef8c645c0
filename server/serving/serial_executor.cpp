#include "server/serving/serial_executor.h"

#include <utility>

#include <asio/defer.hpp>
#include <asio/post.hpp>

namespace tvk::serving {
namespace {

thread_local const SerialExecutor* running_here = nullptr;

// Marks the thread as running `executor`'s tasks while it lives.
class Turn {
 public:
  explicit Turn(const SerialExecutor* executor) : outer_(std::exchange(running_here, executor)) {}
  ~Turn() { running_here = outer_; }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

 private:
  const SerialExecutor* outer_;
};

}  // namespace

// The handler that runs a drain; one destroyed unrun (its context stopped) abandons the queue.
class SerialExecutor::Drain {
 public:
  explicit Drain(std::shared_ptr<SerialExecutor> executor) : executor_(std::move(executor)) {}
  Drain(Drain&&) noexcept = default;  // the moved-from handler holds nothing
  Drain& operator=(Drain&&) = delete;
  ~Drain() {
    if (executor_) executor_->abandon();
  }
  void operator()() { std::exchange(executor_, nullptr)->drain(); }

 private:
  std::shared_ptr<SerialExecutor> executor_;
};

void SerialExecutor::post(runtime::Task task) {
  std::unique_lock lock(mu_);
  queue_.push_back(std::move(task));
  if (running_) return;
  running_ = true;
  lock.unlock();
  schedule(false);
}

void SerialExecutor::run_or_post(runtime::Task task) {
  std::unique_lock lock(mu_);
  if (running_) {  // also when this thread runs one of the tasks: the task goes after it
    queue_.push_back(std::move(task));
    return;
  }
  running_ = true;
  lock.unlock();
  const auto self = shared_from_this();  // the task may drop the last other owner
  {
    Turn turn(this);
    task();
  }
  lock.lock();
  end_turn(lock);
}

bool SerialExecutor::running_in_this_thread() const { return running_here == this; }

void SerialExecutor::drain() {
  std::unique_lock lock(mu_);
  // What was queued when the turn began; later tasks wait for the next turn, so that the worker
  // thread's other work is not held up by a connection that keeps itself busy.
  std::vector<runtime::Task> batch = std::exchange(queue_, {});
  lock.unlock();
  {
    Turn turn(this);
    for (auto& task : batch) task();
  }
  batch.clear();  // the tasks' captures go before the next turn may start
  lock.lock();
  if (queue_.empty()) queue_.swap(batch);  // keeps the room for the next turn
  end_turn(lock);
}

void SerialExecutor::end_turn(std::unique_lock<std::mutex>& lock) {
  if (queue_.empty()) {
    running_ = false;
    return;
  }
  lock.unlock();
  schedule(true);
}

void SerialExecutor::schedule(bool continuation) {
  // A continuation runs on the worker thread that ends the turn, once the turn is over, instead of
  // waking another one.
  if (continuation) {
    asio::defer(workers_, Drain(shared_from_this()));
  } else {
    asio::post(workers_, Drain(shared_from_this()));
  }
}

void SerialExecutor::abandon() {
  std::unique_lock lock(mu_);
  std::vector<runtime::Task> dropped = std::exchange(queue_, {});
  running_ = false;
  lock.unlock();
}

}  // namespace tvk::serving
