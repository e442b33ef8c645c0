/*
 * Runs unpack_proj_archive on ZIP archives that libzip builds on the spot, and checks the files,
 * log events and errors that result. The fixture gives each test a fresh root with an output
 * directory inside. make_archive leaves its ZIP in the root, beside that directory, so a listing
 * of the output shows just what the test and the unpacking put there.
 */
#include "helpers/gdal/proj_archive_unpack.h"

#include <stdlib.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/testing/read_file.h"
#include "helpers/gdal/text_forms.h"
#include "helpers/log/log.h"

namespace tvk::gdal {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

using tvk::testing::read_file;

class UnpackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "tvk-unpack-test-XXXXXX").string();
    // mkdtemp writes the final name over the six X characters, so it needs a mutable string; the
    // path copies the result before that string goes.
    root_ = ::mkdtemp(tmpl.data());
    dir_ = root_ / "out";
    fs::create_directory(dir_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // A ZIP archive of the given entries; stored ones keep their bytes visible in the archive.
  std::vector<unsigned char> make_archive(const std::vector<std::pair<std::string, std::string>>& entries,
                                          bool stored = false) {
    const fs::path path = root_ / "test.zip";
    int error = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(za, nullptr);
    for (const auto& [name, content] : entries) {
      // The last argument, 0, leaves the buffer with the caller. libzip reads it only in
      // zip_close, so `entries` must stay alive and unchanged until then.
      zip_source_t* src = zip_source_buffer(za, content.data(), content.size(), 0);
      const zip_int64_t index = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
      EXPECT_GE(index, 0);
      zip_set_file_compression(za, static_cast<zip_uint64_t>(index), stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    }
    EXPECT_EQ(zip_close(za), 0);
    const std::string bytes = read_file(path);
    return {bytes.begin(), bytes.end()};
  }

  fs::path root_;
  fs::path dir_;
};

TEST_F(UnpackTest, WritesEveryEntryAndLogsItsSize) {
  const std::string big(100'000, 'x');  // more than one write buffer
  const auto archive = make_archive({{"proj.ini", "[general]\n"}, {"big.bin", big}, {"empty", ""}});
  // The old text is longer than the 10 new bytes, so writing over it without truncation would
  // leave a tail and fail the comparison below.
  std::ofstream(dir_ / "proj.ini") << "an older, longer content that must go";
  std::ofstream(dir_ / "mine.txt") << "not in the archive";
  std::ifstream held(dir_ / "proj.ini");  // as another server holds its proj.db

  log::ScopedCapture capture;
  ASSERT_TRUE(unpack_proj_archive(archive, dir_));

  // The stream was opened before the unpacking but is first read here. It gives the old text only
  // if the new file took over the name and the old file's content was left alone.
  std::stringstream seen_by_holder;
  seen_by_holder << held.rdbuf();
  EXPECT_EQ(seen_by_holder.str(), "an older, longer content that must go");

  EXPECT_EQ(read_file(dir_ / "proj.ini"), "[general]\n");
  EXPECT_EQ(read_file(dir_ / "big.bin"), big);
  EXPECT_EQ(read_file(dir_ / "empty"), "");
  EXPECT_EQ(read_file(dir_ / "mine.txt"), "not in the archive");
  std::vector<std::string> messages;
  for (const auto& e : capture.events_of("tvk_helper::gdal_helper")) {
    EXPECT_EQ(e.level, log::Level::Debug);
    messages.push_back(e.message);
  }
  // The number is the entry's size in bytes: "[general]" and its line break make 10.
  EXPECT_THAT(messages, UnorderedElementsAre(quoted_form((dir_ / "proj.ini").string()) + " -> 10",
                                             quoted_form((dir_ / "big.bin").string()) + " -> 100000",
                                             quoted_form((dir_ / "empty").string()) + " -> 0"));
}

TEST_F(UnpackTest, DamagedEntryFailsTheCrcCheckAndKeepsTheOldFile) {
  auto archive = make_archive({{"CH", "initialisation file content"}}, /*stored=*/true);
  const std::string needle = "initialisation";
  // The text can be found because the entry is stored, not deflated. Changing one letter keeps the
  // length and the recorded checksum, so the checksum is what reveals the damage.
  auto at = std::search(archive.begin(), archive.end(), needle.begin(), needle.end());
  ASSERT_NE(at, archive.end());
  *at = 'I';
  std::ofstream(dir_ / "CH") << "old";

  const auto r = unpack_proj_archive(archive, dir_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Couldn't write file " + quoted_form((dir_ / "CH").string()) + " in `setup_gdal`");
  EXPECT_THAT(r.error().causes, ElementsAre(HasSubstr("CRC")));
  EXPECT_EQ(read_file(dir_ / "CH"), "old");
  // A partly written file left under another name would show up here as a second element.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir_)) left.push_back(entry.path().filename().string());
  EXPECT_THAT(left, ElementsAre("CH"));
}

TEST_F(UnpackTest, ArchiveThatIsNoZipGivesTheReadersError) {
  const std::string junk = "this is not a zip archive at all";
  const auto r = unpack_proj_archive({reinterpret_cast<const unsigned char*>(junk.data()), junk.size()}, dir_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Not a zip archive");
  EXPECT_TRUE(r.error().causes.empty());
}

TEST_F(UnpackTest, UnwritableTargetGivesTheCreateMessage) {
  const auto archive = make_archive({{"nad27", "x"}});
  // Making the directory is the task of prepare_proj_data_dir, which calls ensure_directory before
  // it unpacks. Called directly, the unpacking meets a missing parent, which is ENOENT, number 2.
  const fs::path missing = dir_ / "missing";
  const auto r = unpack_proj_archive(archive, missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "Couldn't create file " + quoted_form((missing / "nad27").string()) + " in `setup_gdal`");
  EXPECT_THAT(r.error().causes, ElementsAre(HasSubstr("os error 2")));
}

}  // namespace
}  // namespace tvk::gdal
