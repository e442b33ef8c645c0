#pragma once
// The records of a ZIP file as this server writes them (PKWARE's application note), and the
// decisions on their sizes. Pure functions: nothing here touches an archive buffer.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tvk::exports {

// A last-modified time in MS-DOS form.
struct DosDateTime {
  std::uint16_t time = 0;  // hour * 2048 + minute * 32 + second / 2
  std::uint16_t date = 0;  // (year - 1980) * 512 + month * 32 + day
  friend bool operator==(const DosDateTime&, const DosDateTime&) = default;
};

// `t` as a UTC MS-DOS time; a year outside 1980 to 2107 gives 1980-01-01 00:00:00.
DosDateTime dos_date_time(std::chrono::system_clock::time_point t);

inline constexpr std::uint32_t kMax32 = 0xFFFFFFFF;
inline constexpr std::uint32_t kFileMode = 0100644;
inline constexpr std::uint32_t kDirectoryMode = 0040755;
inline constexpr std::uint16_t kVersionMadeBy = 0x032E;  // Unix, format 4.6

// An entry's sizes are written without the large-file option, so they must stay below
// 0xFFFFFFFF (which the format reserves for "see the ZIP64 field").
constexpr bool entry_size_fits(std::uint64_t size) { return size < kMax32; }
// A local header that starts beyond 0xFFFFFFFF bytes needs a ZIP64 field in its central record.
constexpr bool needs_zip64_offset(std::uint64_t local_header_offset) { return local_header_offset > kMax32; }
// The ZIP64 end records are written only when the end record cannot hold the counts.
constexpr bool needs_zip64_end(std::uint64_t entries, std::uint64_t directory_size, std::uint64_t directory_offset) {
  return entries > 0xFFFF || directory_size > kMax32 || directory_offset > kMax32;
}

// What the local header and the central record of one entry say.
struct EntryRecord {
  std::string name;
  bool directory = false;
  DosDateTime modified;
  std::uint32_t crc32 = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;
};

inline constexpr std::size_t kLocalHeaderSize = 30;
inline constexpr std::size_t kMaxNameLength = 0xFFFF;
// Where the CRC-32 and the two sizes stand in a local header.
inline constexpr std::size_t kLocalHeaderSizesAt = 14;

std::string local_header(const EntryRecord& entry);
// The CRC-32 and sizes as they are written back into the local header.
std::string local_header_sizes(const EntryRecord& entry);
std::string central_record(const EntryRecord& entry);
// The end of the archive after its central directory: the ZIP64 end record and locator when
// needed, then the end-of-central-directory record.
std::string end_records(std::uint64_t entries, std::uint64_t directory_size, std::uint64_t directory_offset);

}  // namespace tvk::exports
