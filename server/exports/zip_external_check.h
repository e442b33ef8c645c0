#pragma once
// Test code: reads an archive back with tools that share no code with ours, Python's zipfile
// (Debian's /usr/bin/python3) and Info-ZIP's `unzip -t`.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tvk::exports::testing {

enum class Entries { All, Last };

// Python's view of the archive: {"count": entries, "bad": the first entry failing its CRC or null
// (All only), "entries": [{name,
// method, crc, crc_of_data, size, csize, mode, date_time, system, created, extract, flags, extra,
// offset}]}; crc_of_data is the CRC-32 of the bytes Python inflated.
nlohmann::json python_listing(std::string_view archive, Entries entries = Entries::All);

// The exit code of `unzip -tqq` on the archive (0: every entry tested good).
int unzip_test(std::string_view archive);

}  // namespace tvk::exports::testing
