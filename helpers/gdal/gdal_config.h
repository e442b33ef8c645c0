#pragma once
// Process-wide GDAL configuration made once at start-up: PROJ's search paths, GDAL_DATA, PROJ
// networking off, and GDAL's messages routed into the log (target "tvk_helper::gdal_helper").

#include <filesystem>
#include <optional>
#include <string>

#include "core/error.h"

namespace tvk::gdal {

Result<void> configure_gdal(const std::filesystem::path& data_dir, const std::optional<std::string>& grid_path,
                            const std::optional<std::string>& gdal_data);

// What the installed error handler does with one GDAL message (`error_class` is GDAL's CPLErr;
// values above 4 count as 0). Exposed so that every class can be tested: GDAL itself aborts the
// process after a fatal one.
void log_gdal_message(int error_class, int error_number, const char* message);

}  // namespace tvk::gdal
