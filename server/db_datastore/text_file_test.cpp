// Reading stored files: only regular files holding UTF-8 are read.
#include "server/db_datastore/text_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tvk::datastore {
namespace {

TEST(TextFile, ReadsARegularFileWholeAndRefusesEverythingElse) {
  const std::string dir = std::filesystem::temp_directory_path() / ("tvk-text-file-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string big(300000, 'x');
  std::ofstream(dir + "/big.las") << big;
  std::ofstream(dir + "/empty.las");
  std::ofstream(dir + "/latin1.las") << "ab\xe4";
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);

  auto read = read_text_file(dir + "/big.las");
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(*read, big);
  auto empty = read_text_file(dir + "/empty.las");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");

  struct Case {
    std::string path;
    std::string error;
  };
  const Case refused[] = {
      {dir + "/missing.las", "No such file or directory (os error 2)"},
      {dir + "/fifo", "not a regular file"},  // would wait for a writer
      {dir, "Is a directory (os error 21)"},
      {"/dev/zero", "not a regular file"},  // would never end
      {dir + "/latin1.las", "stream did not contain valid UTF-8: Utf8Error { valid_up_to: 2 }"},
  };
  for (const auto& c : refused) {
    auto r = read_text_file(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().text, c.error) << c.path;
  }
  std::filesystem::remove_all(dir);
}

// The size is known before the read, and the read takes no more than it: a file that grew since
// it was opened fails, so that what is read never passes the room taken for its size.
TEST(TextFile, AnOpenFileReadsNoMoreThanItsSize) {
  const std::string path =
      std::filesystem::temp_directory_path() / ("tvk-open-text-file-" + std::to_string(::getpid()) + ".las");
  const std::string text(100000, 'y');
  std::ofstream(path) << text;
  auto same = OpenTextFile::open(path);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->size(), text.size());
  auto grown = OpenTextFile::open(path);
  ASSERT_TRUE(grown);
  std::ofstream(path, std::ios::app) << "z";
  auto refused = grown->read();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "the file grew while it was read");
  std::filesystem::resize_file(path, text.size());
  auto read = same->read();
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(*read, text);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace tvk::datastore
