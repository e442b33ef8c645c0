#include "helpers/gdal/proj_data_dir.h"

#include "core/os_error.h"
#include "helpers/gdal/proj_archive_unpack.h"
#include "helpers/gdal/text_forms.h"
#include "helpers/gdal/version_file.h"
#include "helpers/log/log.h"

namespace tvk::gdal {

namespace {

constexpr std::string_view k_target = "tvk_helper::gdal_helper";

Result<void> ensure_directory(const std::filesystem::path& dir) {
  // An empty path is the working directory, which exists.
  const std::filesystem::path existing = dir.empty() ? std::filesystem::path(".") : dir;
  std::error_code ec;
  if (std::filesystem::is_directory(existing, ec)) return {};
  // Fails (not a directory) also when the path names an existing file.
  std::filesystem::create_directories(dir, ec);
  if (ec)
    return unexpected(os_error("Couldn't create the directory " + quoted_form(dir.native()) + " in `setup_gdal`", ec));
  return {};
}

// Fills `dir` unless its version file names this build; the lock is held throughout.
Result<void> fill_directory(const std::filesystem::path& dir, std::string_view build_id,
                            std::span<const unsigned char> archive) {
  if (auto r = ensure_directory(dir); !r) return r;
  auto version = VersionFile::open_locked(dir / k_version_file_name);
  if (!version) return unexpected(std::move(version).error());
  auto content = version->read();
  if (!content) return unexpected(std::move(content).error());
  if (*content == build_id) return {};
  if (auto r = unpack_proj_archive(archive, dir); !r) return r;
  return version->write_marker(build_id);
}

}  // namespace

Result<ProjDataDir> prepare_proj_data_dir(std::optional<std::string> internal_gdal_path, std::string_view build_id,
                                          std::span<const unsigned char> archive) {
  ProjDataDir result;
  if (internal_gdal_path) {
    result.path = std::move(*internal_gdal_path);
  } else {
    auto temporary = make_temporary_proj_directory();
    if (!temporary) return unexpected(std::move(temporary).error());
    result.path = temporary->path();
    result.temporary.emplace(std::move(*temporary));
  }
  log::event(log::Level::Debug, k_target, "Setup gdal", {{"dir", log::Display{quoted_form(result.path.native())}}});
  // On failure `result` goes out of scope here, and with it a temporary directory.
  if (auto r = fill_directory(result.path, build_id, archive); !r) return unexpected(std::move(r).error());
  return result;
}

}  // namespace tvk::gdal
