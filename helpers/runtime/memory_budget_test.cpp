#include "helpers/runtime/memory_budget.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tvk::runtime {
namespace {

// Room is what the limit leaves over the bytes in use and the leases in hand; a lease gives its
// room back when it goes, and a block that does not fit takes none.
TEST(MemoryBudget, LeasesFitBesideTheBytesInUseAndGiveTheirRoomBack) {
  std::size_t in_use = 30;
  MemoryBudget budget(100, [&] { return in_use; });
  {
    auto first = budget.take(50);
    ASSERT_TRUE(first);
    EXPECT_FALSE(budget.take(21));  // 30 + 50 + 21 > 100
    auto second = budget.take(20);  // exactly the limit
    EXPECT_TRUE(second);
    EXPECT_FALSE(budget.take(1));
  }
  // Both leases gone: their blocks, once made, are in the count instead.
  in_use = 90;
  EXPECT_FALSE(budget.take(11));
  EXPECT_TRUE(budget.take(10));
  // Past the limit already, or a block larger than any room: nothing, without wrapping around.
  in_use = 120;
  EXPECT_FALSE(budget.take(0));
  in_use = 0;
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

}  // namespace
}  // namespace tvk::runtime
