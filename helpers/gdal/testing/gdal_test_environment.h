#pragma once
// The GDAL tests' start-up: setup_gdal once per test binary, into a temporary data directory.

#include <filesystem>

namespace tvk::gdal::testing {

const std::filesystem::path& proj_data_dir();

}  // namespace tvk::gdal::testing
