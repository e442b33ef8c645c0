#include "helpers/gdal/temporary_proj_directory.h"

#include <sys/stat.h>

#include <cerrno>
#include <random>

#include "core/os_error.h"

namespace tvk::gdal {

namespace {

constexpr std::string_view k_message = "Failed to create temporary target directory for proj data";
constexpr int k_attempts = 65536;

std::string random_suffix(std::mt19937_64& rng) {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string s(6, ' ');
  for (auto& c : s) c = alphabet[pick(rng)];
  return s;
}

}  // namespace

void TemporaryProjDirectory::remove() noexcept {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  path_.clear();
}

TemporaryProjDirectory::~TemporaryProjDirectory() { remove(); }

TemporaryProjDirectory& TemporaryProjDirectory::operator=(TemporaryProjDirectory&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

Result<TemporaryProjDirectory> make_temporary_proj_directory() {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (!ec) base = std::filesystem::absolute(base, ec);
  if (ec) return unexpected(os_error(std::string(k_message), ec));

  std::mt19937_64 rng{std::random_device{}()};
  for (int attempt = 0; attempt < k_attempts; ++attempt) {
    auto path = base / (std::string(k_temporary_dir_prefix) + random_suffix(rng));
    if (::mkdir(path.c_str(), 0700) == 0) return TemporaryProjDirectory(std::move(path));
    if (errno != EEXIST) return unexpected(os_error(std::string(k_message), errno));
  }
  return unexpected(error_with_cause(std::string(k_message), "too many temporary files exist"));
}

}  // namespace tvk::gdal
