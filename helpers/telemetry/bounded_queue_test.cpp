#include "helpers/telemetry/bounded_queue.h"

#include <gtest/gtest.h>

#include <string>

namespace tvk::telemetry {
namespace {

// Fills the queue, overfills it and empties it, several times round the ring: every size keeps
// what it takes, in order, and refuses the push past its capacity.
TEST(BoundedQueue, KeepsItsCapacityInOrderAndRefusesThePushPastIt) {
  for (std::size_t capacity : {1, 2, 3}) {
    SCOPED_TRACE("capacity " + std::to_string(capacity));
    BoundedQueue<std::string> queue(capacity);
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      for (std::size_t i = 0; i < capacity; ++i) {
        std::string value = std::to_string(round) + "." + std::to_string(i);
        ASSERT_TRUE(queue.try_push(value));
      }
      std::string extra = "extra";
      // A push that went in would take the place of a queued value: stop before the pops.
      ASSERT_FALSE(queue.try_push(extra));
      EXPECT_EQ(extra, "extra") << "a refused value is left to the caller";
      EXPECT_EQ(queue.size(), capacity);
      for (std::size_t i = 0; i < capacity; ++i) {
        auto popped = queue.try_pop();
        ASSERT_TRUE(popped.has_value()) << i;
        EXPECT_EQ(*popped, std::to_string(round) + "." + std::to_string(i));
      }
      EXPECT_FALSE(queue.try_pop().has_value());
      EXPECT_EQ(queue.size(), 0u);
    }
  }
}

}  // namespace
}  // namespace tvk::telemetry
