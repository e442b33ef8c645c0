#pragma once
// A temporary PROJ data directory and its owner, which deletes it with everything in it.

#include <filesystem>
#include <string_view>

#include "core/error.h"

namespace tvk::gdal {

// Names of temporary directories: this prefix and six random letters or digits.
inline constexpr std::string_view k_temporary_dir_prefix = "tvk-proj-datadir-";

class TemporaryProjDirectory {
 public:
  explicit TemporaryProjDirectory(std::filesystem::path path) : path_(std::move(path)) {}
  TemporaryProjDirectory(TemporaryProjDirectory&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
  }
  TemporaryProjDirectory& operator=(TemporaryProjDirectory&& other) noexcept;  // deletes its own first
  TemporaryProjDirectory(const TemporaryProjDirectory&) = delete;
  ~TemporaryProjDirectory();  // a failed deletion is ignored

  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  void remove() noexcept;
  std::filesystem::path path_;
};

// Creates a new directory of a random name in the system's temporary directory.
Result<TemporaryProjDirectory> make_temporary_proj_directory();

}  // namespace tvk::gdal
