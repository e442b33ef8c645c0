#include "server/db_datastore/export_queries.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stop_token>

#include "core/cancellation.h"
#include "helpers/runtime/testing/reading_every_take.h"
#include "server/datastore_api/testing/las_file_list.h"
#include "server/datastore_api/testing/refusal.h"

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
  DsResult<std::vector<exports::LasFileWithStep>> table_files(
      runtime::MemoryBudget& budget = runtime::unbounded_budget()) {
    return write_table_logs_las(logs, wells, budget);
  }
  DsResult<std::vector<BoreholeCsvFiles>> csv_files(runtime::MemoryBudget& budget = runtime::unbounded_budget()) {
    return write_csv_files(boreholes, layers, surveys, names, names, budget);
  }

  // A layer file each for B1 and B2, alike but for their names: 1000 m of one layer.
  const LayerFlags flags{{"B1", {true, false}}, {"B2", {true, false}}};
  const std::unordered_map<std::string, double> steps;
  LayerExportInput layer_input() const { return {boreholes, {"B1", "B2"}, flags, wells, steps, 0.01}; }
  static LayerExportData layer_data() {
    LayerExportData data;
    for (const char* id : {"B1", "B2"}) {
      LayerRecord layer;
      layer.borehole_id = id;
      layer.depth_to = 1000;
      layer.stratigraphy = LayerStratigraphy{"A", ""};
      data.layers.push_back({layer});
    }
    data.list_of = {0, 1};
    return data;
  }
};

// The files of table logs, the CSV files and the layer files are made one log or borehole after
// the other, and a call that goes while one is made stops before the next: the call goes as the
// first file takes its room, the first is finished, and the second never takes room.
TEST(ExportFiles, AGoneCallStopsBeforeItsNextFile) {
  Fixture f;
  std::size_t takes = 0;
  std::stop_source gone;
  runtime::MemoryBudget budget(
      SIZE_MAX / 2,
      [&] {
        ++takes;
        gone.request_stop();
        return std::size_t{0};
      },
      runtime::testing::reading_every_take());
  auto expect_cancelled = [](const auto& made) {
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message(), kCancelledWorkText);
  };
  {
    const CancellationScope scope(gone.get_token());
    expect_cancelled(f.table_files(budget));
  }
  EXPECT_EQ(takes, 1u) << "a file of a table log takes its room once";

  // A borehole's CSV texts each take room; the second borehole takes none.
  runtime::MemoryBudget counted(
      SIZE_MAX / 2,
      [&] {
        ++takes;
        return std::size_t{0};
      },
      runtime::testing::reading_every_take());
  takes = 0;
  ASSERT_TRUE(write_csv_files({f.boreholes[0]}, LayerLists{1}, DirectionalLists{1}, f.names, f.names, counted));
  const std::size_t one_borehole = takes;
  gone = std::stop_source();
  takes = 0;
  {
    const CancellationScope scope(gone.get_token());
    expect_cancelled(f.csv_files(budget));
  }
  EXPECT_EQ(takes, one_borehole);

  // The layer files, of 501 lines each, one slice: the call goes as the first file's text reaches
  // the archive, once its lines are made.
  gone = std::stop_source();
  const auto input = f.layer_input();
  auto data = f.layer_data();
  for (auto& layers : data.layers) layers.front().depth_to = 5;
  struct GoesAtFirstWrite final : LasFileSink {
    std::stop_source* gone;
    std::size_t written = 0;
    std::size_t entry_bytes(const ExportedLasFile&, std::size_t) override { return 0; }
    DsResult<std::size_t> start(ExportedLasFile) override { return written++; }
    DsResult<void> append(std::string_view) override {
      gone->request_stop();
      return {};
    }
    DsResult<void> write_again(ExportedLasFile, std::size_t) override { return {}; }
  } sink;
  sink.gone = &gone;
  takes = 0;
  {
    const CancellationScope scope(gone.get_token());
    expect_cancelled(build_layer_las_files(input, data, counted, sink));
  }
  EXPECT_EQ(sink.written, 1u);
  EXPECT_EQ(takes, 2u) << "the two entries, before the first file";
}

// Each text is weighed before it is made: with no room left the first file is refused with
// RESOURCE_EXHAUSTED naming it, and no room is held afterwards.
TEST(ExportFiles, ATextWithoutRoomEndsTheCallNamingIt) {
  Fixture f;
  runtime::MemoryBudget budget(1000, [] { return std::size_t{1000}; });
  auto tables = f.table_files(budget);
  ASSERT_FALSE(tables);
  EXPECT_THAT(tables.error(),
              datastore::testing::IsRefusalStartingWith("The LAS file of log GR of borehole B1 would take "));
  auto csv = f.csv_files(budget);
  ASSERT_FALSE(csv);
  EXPECT_THAT(csv.error(), datastore::testing::IsRefusalStartingWith("The basic_data.csv of borehole B1 would take "));

  runtime::MemoryBudget roomy(1'000'000, [] { return std::size_t{0}; });
  EXPECT_TRUE(f.table_files(roomy));
  EXPECT_TRUE(f.csv_files(roomy));
  EXPECT_TRUE(roomy.take(1'000'000));
}

// The layer files of one answer take the room of their archive entries together before the first
// is sampled: two files that fit one at a time but not both end the call before either is sampled,
// naming the second; with room for both, each is written as it is made, and none of the room is
// held afterwards.
TEST(ExportFiles, LayerFilesAndTheirArchiveAreWeighedTogetherBeforeAnyIsSampled) {
  Fixture f;
  const auto input = f.layer_input();
  const auto data = f.layer_data();
  const exports::LayerLasContext context{f.wells, f.names, f.names, f.steps, 0.01};
  auto b1 = exports::plan_layer_las("B1", data.layers[0], true, false, context);
  auto b2 = exports::plan_layer_las("B2", data.layers[1], true, false, context);
  ASSERT_TRUE(b1 && b2);
  const std::size_t larger = std::max(b1->text_bytes, b2->text_bytes);
  const std::size_t room = larger + std::min(b1->text_bytes, b2->text_bytes) / 2;

  testing::LasFileList archive;
  archive.entry_bytes_of = [](std::size_t text) { return text; };  // an entry as large as its text
  // The budget sees no bytes in use: only the room taken counts.
  runtime::MemoryBudget budget(room, [] { return std::size_t{0}; });
  auto files = build_layer_las_files(input, data, budget, archive);
  ASSERT_FALSE(files);
  EXPECT_THAT(files.error(), datastore::testing::IsRefusalStartingWith("The layer data of borehole B2 would take "));
  EXPECT_TRUE(archive.files.empty()) << "a file was sampled";
  EXPECT_TRUE(budget.take(room)) << "room still held after the refusal";

  // Each alone fits.
  const LayerExportInput b1_only{{f.boreholes[0]}, {"B1"}, f.flags, f.wells, f.steps, 0.01};
  LayerExportData b1_data = data;
  b1_data.list_of = {0};
  ASSERT_TRUE(build_layer_las_files(b1_only, b1_data, budget, archive));
  ASSERT_EQ(archive.files.size(), 1u);

  archive.files.clear();
  runtime::MemoryBudget roomy(2 * larger, [] { return std::size_t{0}; });
  ASSERT_TRUE(build_layer_las_files(input, data, roomy, archive));
  ASSERT_EQ(archive.files.size(), 2u);
  EXPECT_EQ(archive.files[0].borehole_id, "B1");
  EXPECT_EQ(archive.files[1].borehole_id, "B2");
  EXPECT_LE(archive.files[0].las.size(), b1->text_bytes);
  EXPECT_TRUE(roomy.take(2 * larger)) << "room still held after the files were made";
}

// A borehole asked for again gets its file again, written from the first without a second plan
// or sampling: the texts are equal, and each entry takes its room once.
TEST(ExportFiles, ABoreholeAskedForAgainIsSampledOnce) {
  Fixture f;
  const LayerExportInput input{
      {f.boreholes[0], f.boreholes[1], f.boreholes[0], f.boreholes[0]}, {"B1", "B2"}, f.flags, f.wells, f.steps, 0.01};
  LayerExportData data = f.layer_data();
  data.list_of = {0, 1, 0, 0};
  std::size_t takes = 0;
  runtime::MemoryBudget budget(
      SIZE_MAX / 2,
      [&] {
        ++takes;
        return std::size_t{0};
      },
      runtime::testing::reading_every_take());
  testing::LasFileList archive;
  ASSERT_TRUE(build_layer_las_files(input, data, budget, archive));
  ASSERT_EQ(archive.files.size(), 4u);
  EXPECT_EQ(archive.written_again, 2u);
  EXPECT_EQ(archive.files[2].las, archive.files[0].las);
  EXPECT_EQ(archive.files[3].borehole_id, "B1");
  EXPECT_NE(archive.files[1].las, archive.files[0].las);
  EXPECT_EQ(takes, 4u);
}

}  // namespace
}  // namespace tvk::datastore
