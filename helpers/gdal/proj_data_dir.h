#pragma once
// The PROJ data directory: chosen (the configured one, or a new temporary one), then filled from
// the embedded archive unless its version file already names this build. The version file stays
// exclusively locked while it is compared and the data are unpacked, so that servers sharing the
// directory unpack it once and never see it half written.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "helpers/gdal/temporary_proj_directory.h"

namespace tvk::gdal {

struct ProjDataDir {
  std::filesystem::path path;
  // Present when the directory was made for this process; it deletes the directory when it goes.
  std::optional<TemporaryProjDirectory> temporary;
};

// `internal_gdal_path`, when given, is used as written (an empty text is the working directory).
// `build_id` is the marker the version file holds after a complete unpacking.
Result<ProjDataDir> prepare_proj_data_dir(std::optional<std::string> internal_gdal_path, std::string_view build_id,
                                          std::span<const unsigned char> archive);

}  // namespace tvk::gdal
