#include "server/db_datastore/export_queries.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stop_token>

#include "core/cancellation.h"

namespace tvk::datastore {
namespace {

using ::testing::StartsWith;

struct Fixture {
  std::vector<BoreholeRecord> boreholes = {BoreholeRecord{"B1", 1, 2, 3, "EPSG:2056", 10},
                                           BoreholeRecord{"B2", 4, 5, 6, "EPSG:2056", 20}};
  std::unordered_map<std::string, exports::BoreholeWellEntries> wells;
  std::vector<exports::LogWithValues> logs = {{"B1", "GR", std::nullopt, std::nullopt, {1, 2, 3}, {0, 0.5, 1}},
                                              {"B2", "SP", std::nullopt, std::nullopt, {4, 5}, {0, 1}}};
  LayerLists layers{2};
  DirectionalLists surveys{2};
  exports::NameTable names;

  Fixture() {
    for (const auto& b : boreholes) wells.emplace(b.id, *exports::borehole_well_entries(b, std::nullopt));
  }
  DsResult<std::vector<exports::LasFileWithStep>> table_files(runtime::MemoryBudget* budget = nullptr) {
    return write_table_logs_las(logs, wells, budget);
  }
  DsResult<std::vector<BoreholeCsvFiles>> csv_files(runtime::MemoryBudget* budget = nullptr) {
    return write_csv_files(boreholes, layers, surveys, names, names, budget);
  }
};

// The files of table logs and the CSV files are made one borehole or log after the other, and a
// call that has gone stops before the next one.
TEST(ExportFiles, AGoneCallStopsBeforeItsNextFile) {
  Fixture f;
  auto tables = f.table_files();
  ASSERT_TRUE(tables) << tables.error().message();
  EXPECT_EQ(tables->size(), 2u);
  auto csv = f.csv_files();
  ASSERT_TRUE(csv) << csv.error().message();
  EXPECT_EQ(csv->size(), 2u);

  std::stop_source gone;
  gone.request_stop();
  const CancellationScope scope(gone.get_token());
  tables = f.table_files();
  ASSERT_FALSE(tables);
  EXPECT_EQ(tables.error().message(), kCancelledWorkText);
  csv = f.csv_files();
  ASSERT_FALSE(csv);
  EXPECT_EQ(csv.error().message(), kCancelledWorkText);
}

// Each text is weighed before it is made: with no room left the first file is refused with
// RESOURCE_EXHAUSTED naming it, and no room is held afterwards.
TEST(ExportFiles, ATextWithoutRoomEndsTheCallNamingIt) {
  Fixture f;
  runtime::MemoryBudget budget(1000, [] { return std::size_t{1000}; });
  auto tables = f.table_files(&budget);
  ASSERT_FALSE(tables);
  ASSERT_NE(tables.error().carried_status(), nullptr);
  EXPECT_EQ(tables.error().carried_status()->code, rpc::StatusCode::RESOURCE_EXHAUSTED);
  EXPECT_THAT(tables.error().message(), StartsWith("The LAS file of log GR of borehole B1 would take "));
  auto csv = f.csv_files(&budget);
  ASSERT_FALSE(csv);
  ASSERT_NE(csv.error().carried_status(), nullptr);
  EXPECT_EQ(csv.error().carried_status()->code, rpc::StatusCode::RESOURCE_EXHAUSTED);
  EXPECT_THAT(csv.error().message(), StartsWith("The basic_data.csv of borehole B1 would take "));

  runtime::MemoryBudget roomy(1'000'000, [] { return std::size_t{0}; });
  EXPECT_TRUE(f.table_files(&roomy));
  EXPECT_TRUE(f.csv_files(&roomy));
  EXPECT_TRUE(roomy.take(1'000'000));
}

// The layer files of one answer take their room together before the first is sampled: two files
// that fit one at a time but not both end the call, naming the second.
TEST(ExportFiles, TheLayerFilesOfAnAnswerAreWeighedTogetherBeforeAnyIsSampled) {
  Fixture f;
  LayerRecord layer;
  layer.borehole_id = "B1";
  layer.depth_to = 1000;
  layer.stratigraphy = LayerStratigraphy{"A", ""};
  LayerExportData data;
  data.layers = {{layer}};
  data.list_of = {0, 0};  // the borehole asked for twice: a file each
  const LayerFlags flags{{"B1", {true, false}}};
  const std::unordered_map<std::string, double> steps;
  const LayerExportInput input{{f.boreholes[0], f.boreholes[0]}, {"B1"}, flags, f.wells, steps, 0.01};
  const exports::LayerLasContext context{f.wells, f.names, f.names, steps, 0.01};
  auto one = exports::layer_las_bound("B1", data.layers[0], true, false, context);
  ASSERT_TRUE(one) << one.error().message();

  // The budget sees no bytes in use: only the room taken counts.
  runtime::MemoryBudget budget(*one + *one / 2, [] { return std::size_t{0}; });
  auto files = build_layer_las_files(input, data, &budget);
  ASSERT_FALSE(files);
  ASSERT_NE(files.error().carried_status(), nullptr);
  EXPECT_EQ(files.error().carried_status()->code, rpc::StatusCode::RESOURCE_EXHAUSTED);
  EXPECT_THAT(files.error().message(), StartsWith("The layer data of borehole B1 would take "));
  EXPECT_TRUE(budget.take(*one + *one / 2)) << "room still held after the refusal";

  runtime::MemoryBudget roomy(2 * *one, [] { return std::size_t{0}; });
  files = build_layer_las_files(input, data, &roomy);
  ASSERT_TRUE(files) << files.error().message();
  EXPECT_EQ(files->size(), 2u);
  EXPECT_TRUE(roomy.take(2 * *one)) << "room still held after the files were made";
}

}  // namespace
}  // namespace tvk::datastore
