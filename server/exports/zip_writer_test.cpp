#include "server/exports/zip_writer.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <random>

#include <zlib.h>

#include "helpers/runtime/testing/reading_every_take.h"
#include "server/exports/testing/zip_check.h"

namespace tvk::exports {
namespace {

using testing::python_listing;
using testing::read_zip;
using testing::unzip_test;

// 2026-12-15 10:05:41 UTC
constexpr DosDateTime kModified{10 * 2048 + 5 * 32 + 20, 46 * 512 + 12 * 32 + 15};

std::string random_bytes(std::size_t n) {
  std::mt19937 gen(42);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

std::size_t raw_deflate_size(const std::string& data) {
  z_stream s{};
  deflateInit2(&s, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&s, data.size()), '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  std::size_t n = s.total_out;
  deflateEnd(&s);
  return n;
}

std::string finished(ZipWriter zip) {
  auto bytes = std::move(zip).finish();
  EXPECT_TRUE(bytes.has_value());
  return bytes ? bytes->copy() : std::string();
}

// An entry the test writes, and what it reads back.
struct EntryToWrite {
  std::string name;
  bool directory;
  std::string data;
};

TEST(ZipWriter, EveryEntryReadsBackWithItsCrcSizesModeAndTime) {
  const std::vector<EntryToWrite> entries = {
      {"B_1/", true, ""},
      {"B_1/basic_data.csv", false, "id;x;y\nB 1;2600000.5;1200000.25\n"},
      {"B_1/empty.las", false, ""},
      {"B_1/basic_data.csv", false, "a second entry of the same name\n"},  // duplicates are kept
      {"B_1/", true, ""},
      {"B_1/noise.bin", false, random_bytes(1'600'000)},  // incompressible, spans the 1 MiB blocks
      {"B_1/repeat.las", false, std::string(3'000'000, 'z')},
  };
  ZipWriter zip(runtime::unbounded_budget());
  for (const auto& e : entries) {
    if (e.directory) {
      ASSERT_TRUE(zip.add_directory(e.name, kModified).has_value());
    } else {
      ASSERT_TRUE(zip.start_file(e.name, kModified).has_value());
      // Written in three parts: the compressor keeps its state across writes.
      std::string_view data = e.data;
      std::size_t third = data.size() / 3;
      ASSERT_TRUE(zip.write(data.substr(0, third)).has_value());
      ASSERT_TRUE(zip.write(data.substr(third, third)).has_value());
      ASSERT_TRUE(zip.write(data.substr(2 * third)).has_value());
    }
  }
  std::string bytes = finished(std::move(zip));

  EXPECT_EQ(unzip_test(bytes), 0);

  auto listing = python_listing(bytes);
  EXPECT_TRUE(listing["bad"].is_null());
  ASSERT_EQ(listing["entries"].size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& got = listing["entries"][i];
    const auto& want = entries[i];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(got["name"], want.name);
    EXPECT_EQ(got["method"], want.directory ? 0 : 8);
    EXPECT_EQ(got["crc"], got["crc_of_data"]);
    EXPECT_EQ(got["size"], want.data.size());
    EXPECT_EQ(got["mode"], want.directory ? 0040755 : 0100644);
    EXPECT_EQ(got["date_time"], nlohmann::json({2026, 12, 15, 10, 5, 40}));
    EXPECT_EQ(got["system"], 3);
    EXPECT_EQ(got["created"], 46);
    EXPECT_EQ(got["extract"], 20);
    EXPECT_EQ(got["flags"], 0);
    EXPECT_EQ(got["extra"], "");
    EXPECT_EQ(got["crc_of_data"], crc32_z(0, reinterpret_cast<const Bytef*>(want.data.data()), want.data.size()));
  }

  auto ours = read_zip(bytes);
  EXPECT_FALSE(ours.zip64_end);
  ASSERT_EQ(ours.entries.size(), entries.size());
  std::uint64_t previous_offset = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& got = ours.entries[i];
    SCOPED_TRACE(got.name);
    EXPECT_EQ(got.data, entries[i].data);
    EXPECT_EQ(got.made_by, 0x032E);
    EXPECT_EQ(got.external_attributes, entries[i].directory ? 0x41ED0000u : 0x81A40000u);
    EXPECT_EQ(got.central_extra_length, 0u);
    EXPECT_EQ(got.time, kModified.time);
    EXPECT_EQ(got.date, kModified.date);
    if (i > 0) {
      EXPECT_GT(got.local_header_offset, previous_offset);  // written order
    }
    previous_offset = got.local_header_offset;
  }
  // Raw Deflate at level 6: as long as zlib's own raw Deflate of the same bytes in one go.
  for (std::size_t i : {1, 5, 6}) EXPECT_EQ(ours.entries[i].compressed_size, raw_deflate_size(entries[i].data));
}

TEST(ZipWriter, AnArchiveWithoutEntriesIsTheEndRecordAlone) {
  std::string bytes = finished(ZipWriter(runtime::unbounded_budget()));
  EXPECT_EQ(bytes, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  EXPECT_EQ(python_listing(bytes)["entries"].size(), 0u);
  EXPECT_TRUE(read_zip(bytes).entries.empty());
}

TEST(ZipWriter, MoreThan65535EntriesAddTheZip64EndRecords) {
  for (std::size_t count : {std::size_t{65535}, std::size_t{65536}}) {
    ZipWriter zip(runtime::unbounded_budget());
    for (std::size_t i = 0; i < count; ++i) ASSERT_TRUE(zip.add_directory("d/", kModified).has_value());
    ASSERT_TRUE(zip.start_file("d/last.csv", kModified).has_value());
    ASSERT_TRUE(zip.write("last\n").has_value());
    std::string bytes = finished(std::move(zip));
    SCOPED_TRACE(count);

    auto ours = read_zip(bytes);
    EXPECT_EQ(ours.zip64_end, count + 1 > 65535);
    ASSERT_EQ(ours.entries.size(), count + 1);
    EXPECT_EQ(ours.entries.back().data, "last\n");
    auto listing = python_listing(bytes, testing::Entries::Last);
    EXPECT_EQ(listing["count"], count + 1);
    EXPECT_EQ(listing["entries"].back()["name"], "d/last.csv");
    EXPECT_EQ(listing["entries"].back()["size"], 5);
    EXPECT_EQ(unzip_test(bytes), 0);
  }
}

TEST(ZipWriter, AnEntryReaching4GiBFailsAndTheWriterStaysFailed) {
  constexpr std::size_t k4GiB = 0xFFFFFFFF;
  // Zero pages that cost no memory: the size is refused before a byte is read.
  void* zeros = mmap(nullptr, k4GiB, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(zeros, MAP_FAILED);
  ZipWriter zip(runtime::unbounded_budget());
  ASSERT_TRUE(zip.start_file("big/huge.las", kModified).has_value());
  ASSERT_TRUE(zip.write("~V\n").has_value());
  auto written = zip.write(std::string_view(static_cast<const char*>(zeros), k4GiB - 3));
  munmap(zeros, k4GiB);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, ArchiveError::Kind::EntryTooLarge);
  EXPECT_NE(written.error().error.message.find("big/huge.las"), std::string::npos);

  auto next = zip.add_directory("later/", kModified);
  ASSERT_FALSE(next.has_value());
  EXPECT_EQ(next.error().kind, ArchiveError::Kind::EntryTooLarge);
  auto bytes = std::move(zip).finish();
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(bytes.error().kind, ArchiveError::Kind::EntryTooLarge);
}

TEST(ZipWriter, ANameLongerThanARecordCanHoldIsRefused) {
  ZipWriter zip(runtime::unbounded_budget());
  ASSERT_TRUE(zip.add_directory(std::string(65535, 'a'), kModified).has_value());
  auto added = zip.add_directory(std::string(65536, 'a') + "/", kModified);
  ASSERT_FALSE(added.has_value());
  EXPECT_EQ(added.error().kind, ArchiveError::Kind::NameTooLong);
}

TEST(ZipWriter, DataWithoutAFileEntryIsRefused) {
  ZipWriter zip(runtime::unbounded_budget());
  ASSERT_TRUE(zip.add_directory("d/", kModified).has_value());
  auto written = zip.write("x");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, ArchiveError::Kind::NoOpenFile);
}

// A file entry copied from an earlier one gives the archive that compressing the same text again
// gives, byte for byte, also for data that spans several blocks of the archive and for an entry
// copied from the one still open; each entry stays within its bound. Only a file entry can be
// copied.
TEST(ZipWriter, ACopiedFileIsTheBytesOfTheSameTextCompressedAgain) {
  const std::string text = random_bytes(1'500'000) + std::string(700'000, 'a');
  const std::string small = "id;x\nB1;2\n";
  ZipWriter compressed(runtime::unbounded_budget());
  ZipWriter copied(runtime::unbounded_budget());
  for (ZipWriter* zip : {&compressed, &copied}) {
    ASSERT_TRUE(zip->add_directory("d/", kModified));
    ASSERT_TRUE(zip->start_file("d/a.las", kModified));
    ASSERT_TRUE(zip->write(text));
    ASSERT_TRUE(zip->start_file("d/b.las", kModified));
    ASSERT_TRUE(zip->write(small));
  }
  ASSERT_TRUE(compressed.start_file("d/b-2.las", kModified));
  ASSERT_TRUE(compressed.write(small));
  ASSERT_TRUE(compressed.start_file("d/a-2.las", kModified));
  ASSERT_TRUE(compressed.write(text));
  ASSERT_TRUE(copied.copy_file("d/b-2.las", kModified, 2));  // the entry still open
  ASSERT_TRUE(copied.copy_file("d/a-2.las", kModified, 1));
  const std::string expected = finished(std::move(compressed));
  EXPECT_EQ(finished(std::move(copied)), expected);

  // A text written in slices, as a layer file is, compresses to the same bytes as written whole.
  ZipWriter whole(runtime::unbounded_budget());
  ZipWriter sliced(runtime::unbounded_budget());
  ASSERT_TRUE(whole.start_file("d/a.las", kModified));
  ASSERT_TRUE(whole.write(text));
  ASSERT_TRUE(sliced.start_file("d/a.las", kModified));
  for (std::size_t at = 0; at < text.size(); at += 65'536 + 17) ASSERT_TRUE(sliced.write(text.substr(at, 65'536 + 17)));
  EXPECT_EQ(finished(std::move(sliced)), finished(std::move(whole)));

  ZipWriter alone(runtime::unbounded_budget());
  ASSERT_TRUE(alone.start_file("d/a.las", kModified));
  ASSERT_TRUE(alone.write(text));
  EXPECT_LE(finished(std::move(alone)).size(), ZipWriter::file_entry_bytes(7, text.size()) + 22);

  ZipWriter directory(runtime::unbounded_budget());
  ASSERT_TRUE(directory.add_directory("d/", kModified));
  auto refused = directory.copy_file("d/x.las", kModified, 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ArchiveError::Kind::NoOpenFile);
}

// Every growth of the archive is weighed, wherever it comes from: a local header, compressed data
// as it is written or when its entry is completed, the central directory or the end records. The
// first block is 16 KiB; the budget refuses the next once and has room afterwards, so a refusal
// that went unheard would leave an archive with a piece missing: the step that met it fails with
// NoRoom, and so does every later one.
TEST(ZipWriter, EveryBlockOfTheArchiveIsWeighed) {
  struct Case {
    const char* where;
    std::size_t directories;
    std::size_t name_length;  // of each directory, with its "/"
    std::size_t file_bytes;   // of incompressible data, in a file after the directories; 0: none
    bool step_fails;          // the last directory added or the data written
  };
  // A local header of 30 bytes and the name, a central record of 46 and the name: 128 directories
  // of 98 characters fill the block with their local headers, of 26 with their central records too.
  const Case cases[] = {
      {"local header", 129, 98, 0, true},
      {"central directory", 128, 98, 0, false},
      {"end records", 128, 26, 0, false},
      {"data written", 0, 0, 256 * 1024, true},  // more than zlib's window takes in at once
      {"entry completed", 0, 0, 64 * 1024, false},
  };
  for (const auto& c : cases) {
    const std::string name = c.name_length > 0 ? std::string(c.name_length - 1, 'd') : std::string();
    int asked = 0;
    runtime::MemoryBudget budget(
        64 * 1024, [&] { return ++asked == 2 ? std::size_t{64 * 1024} : 0; }, runtime::testing::reading_every_take());
    ZipWriter zip(budget);
    ArchiveResult<void> step;
    for (std::size_t i = 0; i < c.directories; ++i) step = zip.add_directory(name + "/", kModified);
    if (c.file_bytes > 0) {
      ASSERT_TRUE(zip.start_file("f", kModified)) << c.where;
      step = zip.write(random_bytes(c.file_bytes));
    }
    EXPECT_EQ(!step, c.step_fails) << c.where;
    auto finished = std::move(zip).finish();
    ASSERT_FALSE(finished) << c.where;
    EXPECT_EQ(finished.error().kind, ArchiveError::Kind::NoRoom) << c.where << ": " << finished.error().error.message;
    EXPECT_NE(finished.error().error.message.find("would take 32768 bytes"), std::string::npos)
        << c.where << ": " << finished.error().error.message;
  }
}

}  // namespace
}  // namespace tvk::exports
