#include "server/serving/serial_executor.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

namespace tvk::serving {
namespace {

using namespace std::chrono_literals;

// Worker threads for the executor; they stop once the test has let go of the context.
class Workers {
 public:
  explicit Workers(int count) {
    for (int i = 0; i < count; ++i) threads_.emplace_back([this] { context_.run(); });
  }
  ~Workers() {
    guard_.reset();
    for (auto& t : threads_) t.join();
  }
  asio::any_io_executor executor() { return context_.get_executor(); }

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_ = asio::make_work_guard(context_);
  std::vector<std::thread> threads_;
};

TEST(SerialExecutor, TasksFromManyThreadsRunOneAtATimeInTheOrderEachThreadGaveThem) {
  Workers workers(4);
  auto serial = std::make_shared<SerialExecutor>(workers.executor());
  constexpr int kThreads = 6;
  constexpr int kTasks = 2'000;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::vector<int> last(kThreads, -1);  // touched only by the executor's tasks
  std::atomic<bool> out_of_order{false};
  std::atomic<int> done{0};
  std::promise<void> all_done;
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([&, t] {
      for (int i = 0; i < kTasks; ++i) {
        runtime::Task task = [&, t, i] {
          if (running.fetch_add(1) != 0) overlapped = true;
          EXPECT_TRUE(serial->running_in_this_thread());
          if (last[std::size_t(t)] != i - 1) out_of_order = true;
          last[std::size_t(t)] = i;
          running.fetch_sub(1);
          if (done.fetch_add(1) + 1 == kThreads * kTasks) all_done.set_value();
        };
        // Half the threads bring their work themselves, as a handler's thread does.
        if (t % 2 == 0)
          serial->run_or_post(std::move(task));
        else
          serial->post(std::move(task));
      }
    });
  }
  for (auto& p : producers) p.join();
  ASSERT_EQ(all_done.get_future().wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(overlapped);
  EXPECT_FALSE(out_of_order);
  EXPECT_FALSE(serial->running_in_this_thread());
}

TEST(SerialExecutor, AFreeExecutorRunsTheTaskOnTheCallersThreadABusyOneAfterWhatRuns) {
  Workers workers(2);
  auto serial = std::make_shared<SerialExecutor>(workers.executor());

  // Free: the task has run before run_or_post returns, on this thread.
  std::thread::id ran_on;
  serial->run_or_post([&] { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(ran_on, std::this_thread::get_id());

  // Busy with a task on a worker thread: the caller's task waits for it, and runs on a worker.
  std::promise<void> release;
  std::promise<void> first_started;
  serial->post([&, released = release.get_future().share()] {
    first_started.set_value();
    released.wait();
  });
  first_started.get_future().wait();
  std::promise<std::thread::id> second;
  serial->run_or_post([&] { second.set_value(std::this_thread::get_id()); });
  auto second_ran = second.get_future();
  EXPECT_EQ(second_ran.wait_for(50ms), std::future_status::timeout);
  release.set_value();
  ASSERT_EQ(second_ran.wait_for(10s), std::future_status::ready);
  EXPECT_NE(second_ran.get(), std::this_thread::get_id());

  // From within a task, run_or_post never nests: the new task runs after the one that gave it.
  std::vector<int> order;
  std::promise<void> nested_done;
  serial->run_or_post([&] {
    serial->run_or_post([&] {
      order.push_back(2);
      nested_done.set_value();
    });
    order.push_back(1);
  });
  ASSERT_EQ(nested_done.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(SerialExecutor, TasksThatNeverRanAreDroppedWithTheirWorkerThreads) {
  // A queued task that holds its executor, as a connection's tasks hold the connection that holds
  // the executor: once the workers' context is gone, neither may stay behind.
  std::weak_ptr<SerialExecutor> weak;
  bool ran = false;
  {
    asio::io_context context;
    auto serial = std::make_shared<SerialExecutor>(context.get_executor());
    weak = serial;
    serial->post([serial, &ran] { ran = true; });
  }
  EXPECT_FALSE(ran);
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace tvk::serving
