// The bytes that the records of a log values reply still hold, judged by the allocator.
#include "server/borehole_logs/held_log_values.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "helpers/runtime/process_memory.h"

namespace tvk::borehole_logs {
namespace {

using datastore::BoreholeLogValues;

constexpr std::size_t kSteps = 100'000;

// How far the count may stray from the allocator: the blocks that hold a column's counts, and
// what an allocator keeps of small freed blocks in its own counts.
constexpr std::size_t kSlack = 16 * 1024;

std::int64_t gap(std::size_t counted, std::size_t allocated) {
  return static_cast<std::int64_t>(counted) - static_cast<std::int64_t>(allocated);
}

// Three records of one curve requested twice and another curve, all on one depth column: each
// column is counted once, and leaves the count when its last record is taken and freed.
TEST(HeldLogValues, CountsWhatTheRecordsStillHoldAsTheAllocatorDoes) {
  const std::size_t base = runtime::allocated_bytes();
  auto allocated = [&] { return runtime::allocated_bytes() - base; };
  {
    auto depths = std::make_shared<const datastore::DepthColumn>(kSteps, 1.0);
    auto gamma = std::make_shared<const datastore::ValueColumn>(kSteps, 2.0);
    auto sonic = std::make_shared<const datastore::ValueColumn>(2 * kSteps, 3.0);
    // Texts beyond a short one, so that the records own blocks of their own.
    const datastore::LogInfo gr{std::string(40, 'G'), std::nullopt, std::nullopt};
    const datastore::LogInfo dt{std::string(40, 'S'), std::string(50, 'd'), std::nullopt};
    std::vector<BoreholeLogValues> records;
    records.reserve(3);
    records.push_back({std::string(100, 'B'), gr, gamma, depths});
    records.push_back({std::string(100, 'B'), gr, gamma, depths});
    records.push_back({std::string(100, 'B'), dt, std::move(sonic), std::move(depths)});
    gamma.reset();
    HeldLogValues held(std::move(records));
    // The two infos above are not the records'.
    const std::size_t infos = 2 * 41 + 51;
    EXPECT_GT(held.held_bytes(), 5 * kSteps * sizeof(double));
    EXPECT_LE(std::abs(gap(held.held_bytes(), allocated() - infos)), kSlack)
        << "counted " << held.held_bytes() << ", allocated " << allocated() - infos;
    for (int k = 0; k < 3; ++k) {
      ASSERT_FALSE(held.empty());
      held.take();  // and freed at once
      EXPECT_LE(std::abs(gap(held.held_bytes(), allocated() - infos)), kSlack)
          << "after record " << k << ": counted " << held.held_bytes() << ", allocated " << allocated() - infos;
    }
    EXPECT_TRUE(held.empty());
    EXPECT_EQ(held.held_bytes(), 0u);
  }
}

}  // namespace
}  // namespace tvk::borehole_logs
