/*
 * Tests the export archive by writing entries, finishing it and reading the bytes back with the
 * ZIP helpers. A fixed clock makes the stored times predictable. The cases cover the CSV folders,
 * the naming of LAS files, the numbering of names that meet, copies of earlier entries,
 * cancellation, and CSV and LAS files sharing one archive.
 */
#include "server/exports/export_archive.h"

#include <gtest/gtest.h>

#include <stop_token>

#include "core/cancellation.h"
#include "server/exports/testing/zip_check.h"

namespace tvk::exports {
namespace {

using datastore::BoreholeCsvFiles;
using datastore::ExportedLasFile;

std::chrono::system_clock::time_point fixed_now() {
  using namespace std::chrono;
  // The odd second is deliberate: DOS times count in steps of two seconds, so 41 is stored as 20.
  return sys_days{year{2026} / 12 / 15} + hours{10} + minutes{5} + seconds{41};
}

ExportArchive make_archive() {
  ExportArchive archive(runtime::unbounded_budget());
  archive.now = &fixed_now;
  return archive;
}

// Takes the archive by value, as finish_archive() uses it up, so a test calls this after its last
// write.
testing::ReadArchive finish(ExportArchive archive) {
  auto bytes = finish_archive(std::move(archive));
  EXPECT_TRUE(bytes.has_value());
  return testing::read_zip(bytes->copy());
}

std::vector<std::string> names(const testing::ReadArchive& archive) {
  std::vector<std::string> out;
  for (const auto& e : archive.entries) out.push_back(e.name);
  return out;
}

// With no path, flags or logs set, the file has an empty name part, which the "nameless" case
// below relies on.
ExportedLasFile las(std::string borehole_id, std::string text) {
  ExportedLasFile f;
  f.borehole_id = std::move(borehole_id);
  f.las = std::move(text);
  return f;
}

ExportedLasFile strat(std::string borehole_id, std::string text) {
  auto f = las(std::move(borehole_id), std::move(text));
  f.include_strat = true;
  return f;
}

TEST(WriteCsvFolders, AFolderPerBoreholeWithItsFilesAndThePathsInPlaceOfTheTexts) {
  ExportArchive archive = make_archive();
  std::vector<BoreholeCsvFiles> records = {
      {"B 1", "basic 1\n", std::nullopt, std::nullopt},
      {"B2", "basic 2\n", "layer 2\n", "directional 2\n"},
  };
  // The records are passed as a copy. The result keeps the name "B 1" as stored, while the paths
  // use the folder "B_1".
  auto written = write_csv_folders(archive, records);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written->size(), 2u);
  EXPECT_EQ((*written)[0].borehole_name, "B 1");
  EXPECT_EQ((*written)[0].basic_data_csv, "B_1/basic_data.csv");
  // A text the record lacks stays absent in the result instead of becoming an empty path.
  EXPECT_FALSE((*written)[0].layer_csv.has_value());
  EXPECT_FALSE((*written)[0].directional_csv.has_value());
  EXPECT_EQ((*written)[1].basic_data_csv, "B2/basic_data.csv");
  EXPECT_EQ((*written)[1].layer_csv, "B2/layer.csv");
  EXPECT_EQ((*written)[1].directional_csv, "B2/directional.csv");

  auto zip = finish(std::move(archive));
  EXPECT_EQ(names(zip), (std::vector<std::string>{"B_1/", "B_1/basic_data.csv", "B2/", "B2/basic_data.csv",
                                                  "B2/layer.csv", "B2/directional.csv"}));
  std::vector<std::string> texts;
  for (const auto& e : zip.entries) texts.push_back(e.data);
  EXPECT_EQ(texts, (std::vector<std::string>{"", "basic 1\n", "", "basic 2\n", "layer 2\n", "directional 2\n"}));
  // Method 0 is stored, used for directories, and 8 is Deflate, used for files. The time packs the
  // hour, minute and half seconds: 20480 + 160 + 20 = 20660. The date packs the years since 1980,
  // the month and the day: 23552 + 384 + 15 = 23951.
  for (const auto& e : zip.entries) {
    EXPECT_EQ(e.method, e.name.ends_with("/") ? 0 : 8) << e.name;
    EXPECT_EQ(e.time, 10 * 2048 + 5 * 32 + 20);
    EXPECT_EQ(e.date, 46 * 512 + 12 * 32 + 15);
  }
}

TEST(LasNamePart, TheStoredFileNameElseTheOptions) {
  auto with_path = [](std::string path) {
    auto f = las("B1", "");
    f.file_path = std::move(path);
    f.include_strat = true;  // the stored file's name comes first
    return f;
  };
  auto with = [](bool s, bool l, std::vector<std::string> logs) {
    auto f = las("B1", "");
    f.include_strat = s;
    f.include_litho = l;
    f.include_logs = std::move(logs);
    return f;
  };
  // The path cases show what is not cut: upper-case ".LAS", the first ".las" of two, and a folder
  // before a backslash. A path ending in "/" leaves an empty part. The "strat-litho" case carries
  // a log name to show that the flags win over it.
  struct Case {
    ExportedLasFile file;
    std::string part;
  } cases[] = {
      {with_path("data/x/GR_run1.las"), "GR_run1"},
      {with_path("RUN.LAS"), "RUN.LAS"},
      {with_path("a.las.las"), "a.las"},
      {with_path("dir\\b.las"), "dir\\b"},
      {with_path("data/"), ""},
      {with(true, true, {"GR"}), "strat-litho"},
      {with(true, false, {}), "strat"},
      {with(false, true, {}), "litho"},
      {with(false, false, {"GR", "DT", ""}), "GR-DT-"},
      {with(false, false, {}), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(las_name_part(c.file), c.part) << c.part;
}

TEST(WriteLasFiles, FoldersAsGivenThenEntriesNumberedWhereTheirNamesMeet) {
  ExportArchive archive = make_archive();
  auto gr = las("B1", "gr");
  gr.file_path = "data/x/GR_run1.las";
  gr.include_logs = {"GR"};
  gr.download_original = true;
  auto upper = las("B1", "upper");
  upper.file_path = "RUN.LAS";
  auto taken = las("B1", "taken");
  taken.file_path = "strat-2.las";
  auto logs = las("X 1", "logs");
  logs.include_logs = {"GR", "DT"};
  // The three strat files take "strat", "strat-2" and "strat-3". The stored file "strat-2.las"
  // then meets a name already given out and becomes "strat-2-2". The nameless file ends up as "_".
  std::vector<ExportedLasFile> files = {
      strat("B1", "s1"), strat("B1", "s2"), strat("B1", "s3"), taken, gr, upper, las("B1", "nameless"), logs};

  // "B1" is listed twice and gets two directory entries. "gone" has no files and still gets its
  // folder.
  auto written = write_las_files(archive, {"B1", "B1", "X 1", "gone"}, files);
  ASSERT_TRUE(written.has_value());
  std::vector<std::string> paths;
  for (const auto& f : *written) paths.push_back(f.file_name);
  EXPECT_EQ(paths, (std::vector<std::string>{"B1/strat.las", "B1/strat-2.las", "B1/strat-3.las", "B1/strat-2-2.las",
                                             "B1/GR_run1.las", "B1/RUN.LAS.las", "B1/_.las", "X_1/GR-DT.las"}));
  EXPECT_EQ((*written)[4], (LasExportFile{"B1", "B1/GR_run1.las", {"GR"}, true, false, false}));
  EXPECT_EQ((*written)[0], (LasExportFile{"B1", "B1/strat.las", {}, false, true, false}));
  // The id is returned as stored, although the folder is "X_1".
  EXPECT_EQ((*written)[7].borehole_id, "X 1");

  auto zip = finish(std::move(archive));
  std::vector<std::string> want = {"B1/", "B1/", "X_1/", "gone/"};
  want.insert(want.end(), paths.begin(), paths.end());
  EXPECT_EQ(names(zip), want);
  // The four folder entries come first, so file 0 is entry 4 and file 7 is entry 11.
  EXPECT_EQ(zip.entries[4].data, "s1");
  EXPECT_EQ(zip.entries[11].data, "logs");
}

// The writer of a call's LAS files: a file written again is a copy of the earlier entry's text
// under the next free name; the writer's failure is kept for the answer, with the status it maps
// to, and a call that has gone starts no file.
TEST(LasFilesWriter, WritesFilesAgainAndKeepsItsFailure) {
  ExportArchive archive = make_archive();
  auto writer = LasFilesWriter::start(archive, {"B1"});
  ASSERT_TRUE(writer);
  auto first = writer->write(strat("B1", "layers"));
  ASSERT_TRUE(first);
  // The text given here is empty, so "layers" in the second entry can only come from the first.
  ASSERT_TRUE(writer->write_again(strat("B1", ""), *first));
  EXPECT_FALSE(writer->failure());
  {
    std::stop_source call;
    call.request_stop();
    // The scope makes the stopped token the current one for this block only, so the archive can
    // still be finished afterwards.
    const CancellationScope scope(call.get_token());
    auto gone = writer->write(strat("B1", "never"));
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message(), kCancelledWorkText);
    ASSERT_TRUE(writer->failure());
    EXPECT_EQ(writer->failure()->kind, ArchiveError::Kind::Cancelled);
  }
  std::vector<std::string> paths;
  for (const auto& f : std::move(*writer).written()) paths.push_back(f.file_name);
  // The cancelled file left neither a path here nor an entry in the archive below.
  EXPECT_EQ(paths, (std::vector<std::string>{"B1/strat.las", "B1/strat-2.las"}));
  auto zip = finish(std::move(archive));
  EXPECT_EQ(names(zip), (std::vector<std::string>{"B1/", "B1/strat.las", "B1/strat-2.las"}));
  EXPECT_EQ(zip.entries[2].data, "layers");
}

// ExportAll writes the CSV folders, then the LAS folders and files, into one archive: a borehole's
// files share its folder, and boreholes whose safe names meet get folders of their own.
TEST(ExportArchive, BoreholesWhoseSafeNamesMeetGetNumberedFoldersForAllTheirFiles) {
  // "B 1" and "B/1" both turn into "B_1", and ".." and the empty name both turn into "_". The
  // later one of each pair gets "-2".
  ExportArchive archive = make_archive();
  std::vector<BoreholeCsvFiles> records = {
      {"B 1", "csv of B 1", std::nullopt, std::nullopt},
      {"B/1", "csv of B/1", std::nullopt, std::nullopt},
      {"..", "csv of ..", std::nullopt, std::nullopt},
      {"", "csv of nameless", std::nullopt, std::nullopt},
  };
  auto csv = write_csv_folders(archive, records);
  ASSERT_TRUE(csv.has_value());
  EXPECT_EQ((*csv)[1].basic_data_csv, "B_1-2/basic_data.csv");
  // The files come in another order than the folders, which shows that a file finds its folder by
  // borehole name and not by position.
  auto files = write_las_files(archive, {"B 1", "B/1", "..", ""},
                               {strat("B/1", "strat of B/1"), strat("B 1", "strat of B 1"), strat("..", "up")});
  ASSERT_TRUE(files.has_value());
  EXPECT_EQ((*files)[0].file_name, "B_1-2/strat.las");
  EXPECT_EQ((*files)[1].file_name, "B_1/strat.las");
  EXPECT_EQ((*files)[2].file_name, "_/strat.las");

  // The bytes are kept here instead of going through finish(), because they are needed twice: for
  // reading back and for the unzip run.
  auto bytes = finish_archive(std::move(archive));
  ASSERT_TRUE(bytes.has_value());
  auto zip = testing::read_zip(bytes->copy());
  // The LAS writer writes the four folders again after the CSV entries, under the same names.
  EXPECT_EQ(names(zip), (std::vector<std::string>{"B_1/", "B_1/basic_data.csv", "B_1-2/", "B_1-2/basic_data.csv", "_/",
                                                  "_/basic_data.csv", "_-2/", "_-2/basic_data.csv", "B_1/", "B_1-2/",
                                                  "_/", "_-2/", "B_1-2/strat.las", "B_1/strat.las", "_/strat.las"}));
  // Eight CSV entries and four repeated folders come before it, so entry 12 is the first LAS file.
  EXPECT_EQ(zip.entries[12].data, "strat of B/1");
  // Extracted by unzip, nothing overwrites anything and nothing leaves the folder.
  EXPECT_EQ(testing::unzip_test(bytes->copy()), 0);
  for (const auto& name : names(zip)) {
    EXPECT_FALSE(name.starts_with("/")) << name;
    EXPECT_EQ(name.find(".."), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace tvk::exports
