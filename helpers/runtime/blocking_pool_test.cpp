/*
 * Runs the pool with real threads and checks how it hands back results, keeps its cap, ends and
 * reuses threads, carries the span and drains its queue. Where tasks capture a test's locals by
 * reference, the test makes sure they are done before those locals go: through a future's get,
 * wait_idle or the pool's destructor.
 */
#include "helpers/runtime/blocking_pool.h"

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "helpers/log/log.h"

namespace tvk::runtime {
namespace {

using namespace std::chrono_literals;

TEST(BlockingPool, HandsResultsAndExceptionsBack) {
  BlockingPool pool(4);
  auto value = pool.spawn_future([] { return 42; });
  auto failure = pool.spawn_future([]() -> int { throw std::runtime_error("boom"); });
  EXPECT_EQ(value.get(), 42);
  EXPECT_THROW(failure.get(), std::runtime_error);
}

TEST(BlockingPool, NeverRunsMoreThreadsThanItsCapAndQueuesTheRest) {
  constexpr std::size_t cap = 3;
  BlockingPool pool(cap);
  std::atomic<int> running = 0, most = 0;
  std::latch release(1);
  std::vector<std::future<void>> done;
  for (int i = 0; i < 8; ++i) {
    done.push_back(pool.spawn_future([&] {
      int now = ++running;
      int seen = most.load();
      // A failed exchange reloads seen, so the loop ends once most is at least now, even when
      // tasks race.
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      release.wait();
      --running;
    }));
  }
  while (running.load() < static_cast<int>(cap)) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(20ms);  // room for a fault to start a fourth
  // These checks go on after a failure: a return before count_down would leave the tasks at the
  // latch and the pool's destructor waiting for their threads.
  EXPECT_EQ(running.load(), static_cast<int>(cap));
  EXPECT_EQ(pool.thread_count(), cap);
  EXPECT_EQ(pool.queued_count(), 8 - cap);
  release.count_down();
  // The pool is destroyed after the latch and the counters, which were declared later, so the
  // tasks must be through with them by here.
  for (auto& f : done) f.get();
  EXPECT_EQ(most.load(), static_cast<int>(cap));
}

TEST(BlockingPool, IdleThreadsEndAfterTheIdleTimeout) {
  BlockingPool pool(4, 50ms);
  pool.spawn_future([] {}).get();
  EXPECT_EQ(pool.thread_count(), 1u);
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (pool.thread_count() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pool.thread_count(), 0u);
  // A new task starts a new thread.
  EXPECT_EQ(pool.spawn_future([] { return 7; }).get(), 7);
}

TEST(BlockingPool, ReusesAnIdleThread) {
  BlockingPool pool(4);
  for (int i = 0; i < 5; ++i) {
    pool.spawn_future([] {}).get();
    // Without the pause a spawn could find idle still 0, and its one queued task would start a
    // second thread.
    std::this_thread::sleep_for(5ms);  // the thread goes back to waiting after handing the result over
  }
  EXPECT_EQ(pool.thread_count(), 1u);
}

TEST(BlockingPool, EntersTheSpanCurrentAtSpawnAroundTheTask) {
  log::ScopedCapture capture;
  BlockingPool pool(2);
  auto span = log::Span::open(log::Level::Info, "tvk_runtime::test", "request");
  std::future<void> done;
  {
    // The task may run after entered is gone, so the event's span comes from the one spawn
    // captured, not from this thread.
    auto entered = span.enter();
    done = pool.spawn_future([] { log::event(log::Level::Info, "tvk_runtime::test", "inside"); });
  }
  done.get();
  auto events = capture.events_of("tvk_runtime::test");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].spans, std::vector<std::string>{"request"});
}

TEST(BlockingPool, DestructionRunsWhatIsQueued) {
  // Declared outside the pool's scope because the destructor still runs tasks that add to it.
  std::atomic<int> ran = 0;
  {
    BlockingPool pool(1);
    for (int i = 0; i < 5; ++i)
      pool.spawn([&] {
        std::this_thread::sleep_for(2ms);
        ++ran;
      });
  }
  EXPECT_EQ(ran.load(), 5);
}

TEST(BlockingPool, WaitIdleReturnsOnceEveryTaskRanAndItsClosureIsGone) {
  BlockingPool pool(2);
  pool.wait_idle();  // nothing to wait for
  std::atomic<int> ran = 0;
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  for (int i = 0; i < 6; ++i)
    pool.spawn([&ran, held] {
      std::this_thread::sleep_for(2ms);
      ++ran;
    });
  // From here only the closures hold the int, so watch expires once the last of them is destroyed.
  held.reset();
  pool.wait_idle();
  EXPECT_EQ(ran.load(), 6);
  EXPECT_TRUE(watch.expired());
}

TEST(BlockingPool, CapForWorkersAdds512) { EXPECT_EQ(BlockingPool::cap_for_workers(8), 520u); }

}  // namespace
}  // namespace tvk::runtime
