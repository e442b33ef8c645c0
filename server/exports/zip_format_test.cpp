/*
 * Checks the record builders byte by byte, without a ZIP reader in between. The tests build single
 * records and read fields back at fixed offsets with a small little-endian helper. Limits are
 * tried on both sides: the last value that fits the classic field and the first that needs ZIP64.
 */
#include "server/exports/zip_format.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tvk::exports {
namespace {

using namespace std::chrono;

// at() throws past the end, so a record that is too short fails the test instead of giving stray
// bytes. The cast to unsigned char keeps bytes from 0x80 up from being sign-extended over the
// higher ones.
std::uint64_t le(std::string_view s, std::size_t at, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= std::uint64_t{static_cast<unsigned char>(s.at(at + i))} << (8 * i);
  return v;
}

sys_seconds utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

// Seconds 40 and 41 must both give 20, and the first and last representable seconds stand beside
// their neighbours just outside the range.
TEST(DosDateTime, UtcFieldsWithSecondsRoundedDownAndYearsOutsideTheRangeAs1980) {
  constexpr DosDateTime k1980{0, (1 << 5) | 1};
  struct Case {
    sys_seconds t;
    DosDateTime want;
  } cases[] = {
      {utc(2026, 12, 15, 10, 5, 41), {10 * 2048 + 5 * 32 + 20, 46 * 512 + 12 * 32 + 15}},
      {utc(2026, 12, 15, 10, 5, 40), {10 * 2048 + 5 * 32 + 20, 46 * 512 + 12 * 32 + 15}},
      {utc(1980, 1, 1, 0, 0, 0), k1980},
      {utc(2107, 12, 31, 23, 59, 59), {23 * 2048 + 59 * 32 + 29, 127 * 512 + 12 * 32 + 31}},
      {utc(1979, 12, 31, 23, 59, 59), k1980},
      {utc(2108, 1, 1, 0, 0, 0), k1980},
      {utc(1960, 6, 1, 12, 0, 0), k1980},
  };
  for (const auto& c : cases) {
    // The added 999 ms must not carry into the next second: 1979-12-31 23:59:59.999 is still in
    // 1979, and the end of 2107 does not become 2108.
    EXPECT_EQ(dos_date_time(system_clock::time_point(c.t) + milliseconds(999)), c.want)
        << c.t.time_since_epoch().count();
  }
}

// The limits differ by one: 0xFFFFFFFF is refused as an entry size but accepted as an offset or
// directory size without ZIP64.
TEST(Zip64Decisions, AtTheLimitsOfTheEndRecordAndTheCentralRecord) {
  EXPECT_TRUE(entry_size_fits(0xFFFFFFFE));
  EXPECT_FALSE(entry_size_fits(0xFFFFFFFF));

  EXPECT_FALSE(needs_zip64_offset(0xFFFFFFFF));
  EXPECT_TRUE(needs_zip64_offset(0x100000000));

  EXPECT_FALSE(needs_zip64_end(65535, 0xFFFFFFFF, 0xFFFFFFFF));
  EXPECT_TRUE(needs_zip64_end(65536, 0, 0));
  EXPECT_TRUE(needs_zip64_end(0, 0x100000000, 0));
  EXPECT_TRUE(needs_zip64_end(0, 0, 0x100000000));
}

TEST(ZipRecords, CentralRecordOfAnEntryBeyond4GiBCarriesItsOffsetInAZip64Field) {
  // The numbers after the CRC-32 are the compressed size, the uncompressed size and an offset past
  // 4 GiB.
  EntryRecord e{"B1/strat.las", false, {1, 2}, 0xAABBCCDD, 10, 20, 0x123456789};
  std::string local = local_header(e);
  std::string central = central_record(e);
  EXPECT_EQ(le(local, 4, 2), 45u);  // version needed
  // The local header asks for version 45 but has no extra field, because the offset appears only
  // in the central record.
  EXPECT_EQ(le(local, 28, 2), 0u);  // no extra field in the local header
  EXPECT_EQ(le(central, 4, 2), 0x032Eu);
  EXPECT_EQ(le(central, 6, 2), 45u);
  EXPECT_EQ(le(central, 30, 2), 12u);  // extra-field length
  EXPECT_EQ(le(central, 38, 4), 0x81A40000u);
  EXPECT_EQ(le(central, 42, 4), 0xFFFFFFFFu);
  ASSERT_EQ(central.size(), 46 + e.name.size() + 12);
  std::size_t extra = 46 + e.name.size();
  EXPECT_EQ(le(central, extra, 2), 1u);
  EXPECT_EQ(le(central, extra + 2, 2), 8u);
  EXPECT_EQ(le(central, extra + 4, 8), 0x123456789u);

  // The largest offset without ZIP64: the 32-bit field reads the same as above, but here it is the
  // value itself, so version and length return to the plain ones.
  e.local_header_offset = 0xFFFFFFFF;
  EXPECT_EQ(le(local_header(e), 4, 2), 20u);
  EXPECT_EQ(central_record(e).size(), 46 + e.name.size());
  EXPECT_EQ(le(central_record(e), 42, 4), 0xFFFFFFFFu);
}

TEST(ZipRecords, EndRecordsAddTheZip64RecordAndLocatorOnlyWhenNeeded) {
  std::string plain = end_records(3, 100, 200);
  ASSERT_EQ(plain.size(), 22u);
  EXPECT_EQ(le(plain, 0, 4), 0x06054b50u);
  EXPECT_EQ(le(plain, 8, 2), 3u);
  EXPECT_EQ(le(plain, 10, 2), 3u);
  EXPECT_EQ(le(plain, 12, 4), 100u);
  EXPECT_EQ(le(plain, 16, 4), 200u);

  // Count, size and offset all exceed their classic fields, so each of them must read as all ones
  // in the last record and in full in the first.
  std::uint64_t size = 0x100000010, offset = 0x200000000;
  std::string big = end_records(70000, size, offset);
  // The locator therefore starts at 56 and the classic end record at 76, the bases of the offsets
  // checked below.
  ASSERT_EQ(big.size(), 56u + 20u + 22u);
  EXPECT_EQ(le(big, 0, 4), 0x06064b50u);
  EXPECT_EQ(le(big, 4, 8), 44u);
  EXPECT_EQ(le(big, 12, 2), 46u);
  EXPECT_EQ(le(big, 14, 2), 46u);
  EXPECT_EQ(le(big, 24, 8), 70000u);
  EXPECT_EQ(le(big, 32, 8), 70000u);
  EXPECT_EQ(le(big, 40, 8), size);
  EXPECT_EQ(le(big, 48, 8), offset);
  EXPECT_EQ(le(big, 56, 4), 0x07064b50u);
  EXPECT_EQ(le(big, 64, 8), offset + size);  // the ZIP64 end record follows the directory
  EXPECT_EQ(le(big, 72, 4), 1u);
  EXPECT_EQ(le(big, 76, 4), 0x06054b50u);
  EXPECT_EQ(le(big, 84, 2), 0xFFFFu);
  EXPECT_EQ(le(big, 86, 2), 0xFFFFu);
  EXPECT_EQ(le(big, 88, 4), 0xFFFFFFFFu);
  EXPECT_EQ(le(big, 92, 4), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace tvk::exports
