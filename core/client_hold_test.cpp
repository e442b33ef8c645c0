#include "core/client_hold.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace tvk {
namespace {

TEST(ClientHold, AWaitHearsOnlyThatTheClientTakesAgainAndOnlyWhileItLives) {
  auto hold = std::make_shared<ClientHold>();
  EXPECT_FALSE(hold->held());
  int first = 0;
  int second = 0;
  {
    const ClientHold::Wait a(hold, [&] { ++first; });
    hold->set(false);  // not held before: nothing to hear
    hold->set(true);
    EXPECT_TRUE(hold->held());
    EXPECT_EQ(first, 0);
    {
      const ClientHold::Wait b(hold, [&] { ++second; });
      hold->set(true);  // heard again, changes nothing
      hold->set(false);
      EXPECT_FALSE(hold->held());
      EXPECT_EQ(first, 1);
      EXPECT_EQ(second, 1);
    }
    // `b` is gone; `a` still hears.
    hold->set(true);
    hold->set(false);
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 1);
  }
  hold->set(true);
  hold->set(false);
  EXPECT_EQ(first, 2);

  // A call whose client is never held has no hold: its wait hears nothing and costs nothing.
  const ClientHold::Wait none(nullptr, [] { FAIL() << "no hold to hear"; });
}

TEST(ClientHold, AWaiterOnAnotherThreadIsWokenWhenTheClientTakesAgain) {
  auto hold = std::make_shared<ClientHold>();
  hold->set(true);
  std::mutex mu;
  std::condition_variable cv;
  bool waiting = false;
  std::thread waiter([&] {
    // As the pool waits: the waker takes the waiter's lock, so the wait is made and gone without it.
    const ClientHold::Wait wait(hold, [&] {
      std::lock_guard lock(mu);
      cv.notify_all();
    });
    std::unique_lock lock(mu);
    waiting = true;
    cv.notify_all();
    cv.wait(lock, [&] { return !hold->held(); });
  });
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return waiting; });
  }
  hold->set(false);
  waiter.join();
  EXPECT_FALSE(hold->held());
}

TEST(ClientHoldScope, MakesAHoldTheCurrentCallsOnItsThreadAndGivesTheOneBeforeBack) {
  EXPECT_EQ(current_client_hold(), nullptr);
  auto outer = std::make_shared<ClientHold>();
  auto inner = std::make_shared<ClientHold>();
  {
    const ClientHoldScope a(outer);
    EXPECT_EQ(current_client_hold(), outer);
    {
      const ClientHoldScope b(inner);
      EXPECT_EQ(current_client_hold(), inner);
      std::thread([] { EXPECT_EQ(current_client_hold(), nullptr); }).join();  // its own thread only
    }
    EXPECT_EQ(current_client_hold(), outer);
  }
  EXPECT_EQ(current_client_hold(), nullptr);
}

}  // namespace
}  // namespace tvk
