#pragma once
// The version file of a PROJ data directory: opened without truncation and locked exclusively
// (the whole file, waiting for other processes) for as long as the object lives.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace tvk::gdal {

inline constexpr std::string_view k_version_file_name = "tvk-version.txt";

class VersionFile {
 public:
  // Opens (creating it empty when missing) and locks the file; blocks while another process
  // holds the lock.
  static Result<VersionFile> open_locked(std::filesystem::path path);

  VersionFile(VersionFile&& other) noexcept;
  VersionFile& operator=(VersionFile&&) = delete;
  VersionFile(const VersionFile&) = delete;
  ~VersionFile();  // closing releases the lock

  // The whole content; it must be UTF-8.
  Result<std::string> read();
  // Replaces the content with the marker alone.
  Result<void> write_marker(std::string_view marker);

 private:
  VersionFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace tvk::gdal
