#pragma once
// Test code: the archives we write read back by code that shares nothing with the writer. Our
// own reader parses the end records, the central directory and every local header, inflates each
// entry and checks its CRC-32, and throws std::runtime_error on anything malformed (also handy for
// fuzzing the writer); Python's zipfile (Debian's /usr/bin/python3) and Info-ZIP's `unzip -t`
// give the views of tools that share no code with ours.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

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

enum class Entries { All, Last };

// Python's view of the archive: {"count": entries, "bad": the first entry failing its CRC or null
// (All only), "entries": [{name,
// method, crc, crc_of_data, size, csize, mode, date_time, system, created, extract, flags, extra,
// offset}]}; crc_of_data is the CRC-32 of the bytes Python inflated.
nlohmann::json python_listing(std::string_view archive, Entries entries = Entries::All);

// The exit code of `unzip -tqq` on the archive (0: every entry tested good).
int unzip_test(std::string_view archive);

}  // namespace tvk::exports::testing
