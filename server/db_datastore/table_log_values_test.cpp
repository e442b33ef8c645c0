// The growth of a table-stored log's columns, weighed before each larger block exists.
#include "server/db_datastore/table_log_values.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "database/testing/test_database.h"
#include "helpers/runtime/process_memory.h"
#include "server/datastore_api/testing/refusal.h"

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
    auto added = append_log_value(values, depths, db::LogPoint{double(appended), 1.0, "L"}, budget, "The values of L");
    if (!added) {
      EXPECT_THAT(added.error(), datastore::testing::IsRefusalStartingWith("The values of L would take"));
      break;
    }
    most = std::max(most, runtime::allocated_bytes() - base);
  }
  // The columns double from 16 values of 24 bytes: 16,384 values hold 384 KiB, and their growth
  // would add 768 KiB beside them.
  EXPECT_EQ(appended, 16'384u);
  EXPECT_EQ(values.size(), appended);
  EXPECT_EQ(depths.size(), appended);
  EXPECT_LE(most, kBound);
}

// An export's values of a table-stored log grow as the log values do: 200,000 values, whose last
// blocks take 3 and 6 MiB, are refused under a bound of 2 MiB and loaded under one of 8 MiB.
TEST(TableLogValues, AnExportsValuesAreRefusedBeforeTheyOutgrowTheBound) {
  constexpr int kValues = 200'000;
  const std::string url = db::testing::schema_database(
      "table_log_values",
      "INSERT INTO boreholes (id, northing, easting, elevation, srs, total_length) VALUES ('T', 0, 0, 0, "
      "'EPSG:2056', 1);\nINSERT INTO borehole_log_info VALUES ('T-BIG', 'T', 'BIG', NULL, NULL);\n"
      "INSERT INTO borehole_log_value SELECT 't' || i, i, i, 'T-BIG' FROM generate_series(1, " +
          std::to_string(kValues) + ") AS i;\n");
  auto c = db::DbConnection::open(url);
  ASSERT_TRUE(c);
  const std::vector<std::string> log_ids = {"T-BIG"};
  auto values_name = [](std::string_view log_id) { return "The values of " + std::string(log_id); };
  struct Case {
    std::size_t limit;
    bool loaded;
  };
  for (const Case k : {Case{std::size_t{2} << 20, false}, Case{std::size_t{8} << 20, true}}) {
    runtime::MemoryBudget budget(k.limit, [] { return std::size_t{0}; });
    std::size_t values = 0;
    std::size_t depths = 0;
    auto loaded = read_table_logs_by_log(**c, log_ids, budget, values_name,
                                         [&](std::string_view, LogColumns& columns) -> DsResult<void> {
                                           values = columns.values.size();
                                           depths = columns.depths.size();
                                           return {};
                                         });
    if (k.loaded) {
      ASSERT_TRUE(loaded) << loaded.error().message();
      EXPECT_EQ(values, std::size_t{kValues});
      EXPECT_EQ(depths, std::size_t{kValues});
      continue;
    }
    ASSERT_FALSE(loaded);
    EXPECT_THAT(loaded.error(), datastore::testing::IsRefusalStartingWith("The values of T-BIG would take"))
        << loaded.error().message();
    EXPECT_EQ(values, 0u) << "nothing handed over";
  }
}

}  // namespace
}  // namespace tvk::datastore
