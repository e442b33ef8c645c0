/*
 * Prepares the PROJ data directory, then points GDAL at it, and hands the caller the owner of a
 * temporary directory if one was made.
 */
#include "helpers/gdal/setup_gdal.h"

#include "helpers/gdal/gdal_config.h"
#include "helpers/gdal/proj_archive.h"
#include "helpers/gdal/proj_data_dir.h"

namespace tvk::gdal {

Result<std::optional<TemporaryProjDirectory>> setup_gdal(const std::optional<std::string>& grid_path,
                                                         const std::optional<std::string>& gdal_data,
                                                         std::optional<std::string> internal_gdal_path,
                                                         std::string_view build_id) {
  auto dir = prepare_proj_data_dir(std::move(internal_gdal_path), build_id, embedded_proj_archive());
  if (!dir) return unexpected(std::move(dir).error());
  // An empty path names the working directory; PROJ would read "" as the root directory.
  const std::filesystem::path search_dir = dir->path.empty() ? std::filesystem::path(".") : dir->path;
  // The order matters, as GDAL is given a directory that is already filled. If this step fails,
  // `dir` goes out of scope and deletes a temporary directory with it.
  if (auto r = configure_gdal(search_dir, grid_path, gdal_data); !r) return unexpected(std::move(r).error());
  return std::move(dir->temporary);
}

}  // namespace tvk::gdal
