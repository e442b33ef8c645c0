// The growth of a table-stored log's columns, weighed before each larger block exists.
#include "server/db_datastore/table_log_values.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "helpers/runtime/process_memory.h"

namespace tvk::datastore {
namespace {

// Under a bound of 1 MiB beyond what is in use, the columns grow while their next blocks fit
// and are refused before the first that does not: the allocator never counts more than the bound.
TEST(TableLogValues, EachGrowthIsWeighedBeforeItsBlockExists) {
  constexpr std::size_t kBound = std::size_t{1} << 20;
  std::vector<std::optional<double>> values;
  std::vector<double> depths;
  const std::size_t base = runtime::allocated_bytes();
  runtime::MemoryBudget budget(base + kBound, runtime::allocated_bytes);
  std::size_t appended = 0;
  std::size_t most = 0;  // the most the allocator counted after an append
  for (; appended < 1'000'000; ++appended) {
    auto added = append_log_value(values, depths, LogPoint{double(appended), 1.0, "L"}, &budget, "The values of L");
    if (!added) {
      ASSERT_NE(added.error().carried_status(), nullptr);
      EXPECT_EQ(added.error().carried_status()->code, rpc::StatusCode::RESOURCE_EXHAUSTED);
      EXPECT_THAT(added.error().message(), ::testing::StartsWith("The values of L would take"));
      break;
    }
    most = std::max(most, runtime::allocated_bytes() - base);
  }
  // The columns double from 256 values of 24 bytes: 16,384 values hold 384 KiB, and their growth
  // would add 768 KiB beside them.
  EXPECT_EQ(appended, 16'384u);
  EXPECT_EQ(values.size(), appended);
  EXPECT_EQ(depths.size(), appended);
  EXPECT_LE(most, kBound);
}

}  // namespace
}  // namespace tvk::datastore
