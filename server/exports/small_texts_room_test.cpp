#include "server/exports/small_texts_room.h"

#include <gtest/gtest.h>

#include "helpers/runtime/testing/reading_every_take.h"

namespace tvk::exports {
namespace {

// Small pieces look at the budget once a lease: 2,000 pieces of 200 bytes take two leases.
// A budget with less room than a lease gives each piece its own, and one with none refuses it; a
// piece larger than a lease takes a lease of its size. Nothing is held once the room is gone.
TEST(SmallTextsRoom, SmallTextsTakeTheirRoomALeaseAtATime) {
  std::size_t looks = 0;
  std::size_t in_use = 0;
  runtime::MemoryBudget budget(
      SIZE_MAX / 2,
      [&] {
        ++looks;
        return in_use;
      },
      runtime::testing::reading_every_take());
  {
    SmallTextsRoom room(budget);
    for (int i = 0; i < 2000; ++i) ASSERT_TRUE(room.draw(200));
    EXPECT_EQ(looks, 2u);
    looks = 0;
    ASSERT_TRUE(room.draw(SmallTextsRoom::kLeaseBytes + 1));
    EXPECT_EQ(looks, 1u);
  }
  EXPECT_TRUE(budget.take(SIZE_MAX / 2)) << "room held after the pieces' room is gone";

  runtime::MemoryBudget tight(1000, [] { return std::size_t{0}; });
  {
    SmallTextsRoom room(tight);
    EXPECT_TRUE(room.draw(600));
    EXPECT_FALSE(tight.take(600)) << "the piece's room is held until the next lease";
    EXPECT_TRUE(room.draw(900));  // the first piece exists by now: its room goes back
    EXPECT_FALSE(room.draw(1001));
  }
  EXPECT_TRUE(tight.take(1000));

  SmallTextsRoom unbounded(runtime::unbounded_budget());
  EXPECT_TRUE(unbounded.draw(SIZE_MAX));
}

}  // namespace
}  // namespace tvk::exports
