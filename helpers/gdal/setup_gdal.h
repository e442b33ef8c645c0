#pragma once
// Start-up of the spatial reference support: prepares the PROJ data directory from the data
// embedded in the executable and configures GDAL to use it.

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "helpers/gdal/temporary_proj_directory.h"

namespace tvk::gdal {

// `grid_path`, `gdal_data` and `internal_gdal_path` are the optional settings of the
// configuration's environment table; `build_id` is the build's 12-character identifier.
// Returns the owner of the temporary data directory when one was made (no `internal_gdal_path`);
// the caller keeps it for as long as GDAL is used. On failure no temporary directory remains.
Result<std::optional<TemporaryProjDirectory>> setup_gdal(const std::optional<std::string>& grid_path,
                                                         const std::optional<std::string>& gdal_data,
                                                         std::optional<std::string> internal_gdal_path,
                                                         std::string_view build_id);

}  // namespace tvk::gdal
