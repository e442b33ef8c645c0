#pragma once
// Test code: an independent reader of the archives we write. It parses the end records, the
// central directory and every local header, inflates each entry and checks its CRC-32, and
// throws std::runtime_error on anything malformed (also handy for fuzzing the writer).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tvk::exports::testing {

struct ReadEntry {
  std::string name;
  std::uint16_t made_by = 0;
  std::uint16_t version_needed = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t time = 0;
  std::uint16_t date = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint32_t external_attributes = 0;
  std::uint64_t local_header_offset = 0;
  std::size_t central_extra_length = 0;
  std::string data;  // inflated
};

struct ReadArchive {
  bool zip64_end = false;  // the ZIP64 end record and locator are present
  std::vector<ReadEntry> entries;
};

ReadArchive read_zip(std::string_view bytes);

// Raw Deflate in and out, for building expectations.
std::string inflate_raw(std::string_view compressed, std::size_t expected_size);

}  // namespace tvk::exports::testing
