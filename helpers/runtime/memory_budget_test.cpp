#include "helpers/runtime/memory_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <thread>
#include <vector>

namespace tvk::runtime {
namespace {

using namespace std::chrono_literals;

// A budget over bytes in use and a clock that the test sets, counting how often it reads.
struct TestBudget {
  explicit TestBudget(std::size_t limit)
      : budget(
            limit,
            [this] {
              ++readings;
              return in_use;
            },
            [this] { return now; }) {}
  // Past the age of any reading, so the next take reads.
  void later() { now += MemoryBudget::kReadingAge; }

  std::size_t in_use = 0;
  int readings = 0;
  MemoryBudget::Clock::time_point now = MemoryBudget::Clock::time_point() + 1h;
  MemoryBudget budget;
};

// Room is what the limit leaves over the bytes in use and the leases in hand; a lease gives its
// room back when it goes, and a block that does not fit takes none.
TEST(MemoryBudget, LeasesFitBesideTheBytesInUseAndGiveTheirRoomBack) {
  TestBudget test(100);
  auto& budget = test.budget;
  test.in_use = 30;
  {
    auto first = budget.take(50);
    ASSERT_TRUE(first);
    EXPECT_FALSE(budget.take(21));  // 30 + 50 + 21 > 100
    auto second = budget.take(20);  // exactly the limit
    EXPECT_TRUE(second);
    EXPECT_FALSE(budget.take(1));
  }
  // Both leases gone: their blocks, once made, are in the count instead.
  test.in_use = 90;
  test.later();
  EXPECT_FALSE(budget.take(11));
  EXPECT_TRUE(budget.take(10));
  // Past the limit already, or a block larger than any room: nothing, without wrapping around.
  test.in_use = 120;
  test.later();
  EXPECT_FALSE(budget.take(0));
  test.in_use = 0;
  test.later();
  EXPECT_FALSE(budget.take(SIZE_MAX));
}

TEST(MemoryBudget, AMovedLeaseGivesItsRoomBackOnce) {
  MemoryBudget budget(100, [] { return std::size_t{0}; });
  std::vector<MemoryBudget::Lease> leases;
  leases.push_back(*budget.take(60));
  leases.push_back(*budget.take(40));  // the first moved as the vector grew
  EXPECT_FALSE(budget.take(1));
  leases.pop_back();
  EXPECT_TRUE(budget.take(40));
  EXPECT_FALSE(budget.take(41));
}

// A budget of no limit grants any room, even with every byte in use, and never asks the allocator;
// the process's one is such a budget.
TEST(MemoryBudget, NoLimitGrantsAnyRoomWithoutAReading) {
  TestBudget test(SIZE_MAX);
  test.in_use = SIZE_MAX;
  auto first = test.budget.take(SIZE_MAX);
  EXPECT_TRUE(first);
  EXPECT_TRUE(test.budget.take(SIZE_MAX));
  EXPECT_EQ(test.readings, 0);
  EXPECT_EQ(unbounded_budget().limit(), SIZE_MAX);
}

// The allocator is read once, then again only when the reading has aged or enough room was
// taken on it; between readings a lease given back counts as its block, made.
TEST(MemoryBudget, AReadingServesManyTakesUntilItAgesOrDrifts) {
  TestBudget test(std::size_t{1} << 30);
  auto& budget = test.budget;
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(budget.take(1024));  // 1000 KiB in all
  EXPECT_EQ(test.readings, 1);

  test.now += MemoryBudget::kReadingAge - 1ms;
  EXPECT_TRUE(budget.take(1));
  EXPECT_EQ(test.readings, 1);
  test.now += 1ms;
  EXPECT_TRUE(budget.take(1));
  EXPECT_EQ(test.readings, 2);

  // Room taken on one reading, the byte of the take that read included: the take after
  // kReadingDrift reads again.
  EXPECT_TRUE(budget.take(MemoryBudget::kReadingDrift - 2));
  EXPECT_TRUE(budget.take(1));
  EXPECT_EQ(test.readings, 2);
  EXPECT_TRUE(budget.take(1));
  EXPECT_EQ(test.readings, 3);

  // A lease given back counts as its block, made, while the reading stands; a take that this
  // leaves no room for reads afresh before it is refused, since blocks may have been freed.
  TestBudget small(100);
  small.in_use = 10;
  { auto lease = small.budget.take(80); }
  EXPECT_TRUE(small.budget.take(10));  // 10 + 80 + 10, on the first reading
  EXPECT_EQ(small.readings, 1);
  small.in_use = 60;  // the block was made, and others were freed
  EXPECT_TRUE(small.budget.take(40));
  EXPECT_EQ(small.readings, 2);
  EXPECT_FALSE(small.budget.take(41));
  EXPECT_EQ(small.readings, 3);
}

// A take whose reading is stale while another take reads the allocator goes on with the last
// reading instead of waiting for the other.
TEST(MemoryBudget, ATakeDoesNotWaitOnAnotherTakesReading) {
  std::promise<void> reading_begun;
  std::promise<void> go_on;
  auto go_on_future = go_on.get_future().share();
  std::atomic<int> readings = 0;
  MemoryBudget::Clock::time_point now = MemoryBudget::Clock::time_point() + 1h;
  MemoryBudget budget(
      1000,
      [&] {
        if (++readings == 2) {
          reading_begun.set_value();
          go_on_future.wait();
        }
        return std::size_t{0};
      },
      [&] { return now; });
  ASSERT_TRUE(budget.take(1));
  now += MemoryBudget::kReadingAge;
  std::thread reader([&] { EXPECT_TRUE(budget.take(1)); });
  reading_begun.get_future().wait();
  auto other = std::async(std::launch::async, [&] { return budget.take(1).has_value(); });
  const bool answered = other.wait_for(10s) == std::future_status::ready;
  go_on.set_value();
  reader.join();
  EXPECT_TRUE(answered);
  EXPECT_TRUE(other.get());
  EXPECT_EQ(readings, 2);
}

}  // namespace
}  // namespace tvk::runtime
