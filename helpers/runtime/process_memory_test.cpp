#include "helpers/runtime/process_memory.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace tvk::runtime {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// The count follows blocks of every size class: small ones from the arenas and large ones mapped
// on their own, up as they are allocated and down as they are freed.
TEST(ProcessMemory, AllocatedBytesFollowAllocationsAndFrees) {
  for (std::size_t block : {std::size_t{64}, std::size_t{16} << 10, std::size_t{8} << 20}) {
    SCOPED_TRACE(testing::Message() << allocator_name() << ", blocks of " << block << " bytes");
    const std::size_t count = (std::size_t{64} * kMiB) / block;
    const std::size_t before = allocated_bytes();
    std::vector<std::unique_ptr<char[]>> blocks;
    blocks.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      blocks.emplace_back(new char[block]);
      std::memset(blocks.back().get(), 1, block);
    }
    const std::size_t held = allocated_bytes();
    EXPECT_GE(held, before + 60 * kMiB);
    EXPECT_LE(held, before + 96 * kMiB);
    blocks.clear();
    blocks.shrink_to_fit();
    EXPECT_LE(allocated_bytes(), before + 4 * kMiB);
  }
}

TEST(ProcessMemory, ResidentBytesCountTouchedPages) {
  const std::size_t before = resident_bytes();
  std::unique_ptr<char[]> block(new char[64 * kMiB]);
  std::memset(block.get(), 1, 64 * kMiB);
  EXPECT_GE(resident_bytes(), before + 60 * kMiB);
}

}  // namespace
}  // namespace tvk::runtime
