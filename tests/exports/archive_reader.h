#pragma once
// Export archives read back by independent readers: Python's zipfile (every entry read, so its
// CRC-32 and sizes are checked) and Debian's `unzip -t`.

#include <cstdint>
#include <string>
#include <vector>

namespace tvk::testing {

struct ZipEntry {
  std::string name;
  std::uint32_t mode = 0;
  std::vector<int> date_time;  // year, month, day, hour, minute, second
  int method = 0;
  std::uint64_t size = 0;
  int flags = 0;
  int extra = 0;
  int create_version = 0;
  int create_system = 0;
  std::string text;
};

struct ReadArchive {
  bool read = false;      // zipfile read every entry
  bool unzip_ok = false;  // unzip -t found no fault
  std::vector<ZipEntry> entries;
  std::vector<std::string> names() const;
  const ZipEntry* find(const std::string& name) const;
};

ReadArchive read_archive(const std::string& bytes);

}  // namespace tvk::testing
