/*
 * Validates the paths given by the caller, hands them to PROJ and GDAL as process-wide settings,
 * and then installs an error handler. From then on GDAL messages go through gdal_error_handler to
 * log_gdal_message, which picks level, prefix and fields from a table. A refused directory or grid
 * path leaves all settings as they were.
 */
#include "helpers/gdal/gdal_config.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <ogr_srs_api.h>

#include <mutex>

#include "helpers/gdal/text_forms.h"
#include "helpers/log/log.h"

namespace tvk::gdal {

namespace {

constexpr std::string_view k_target = "tvk_helper::gdal_helper";

void CPL_STDCALL gdal_error_handler(CPLErr error_class, CPLErrorNum error_number, const char* message) {
  log_gdal_message(static_cast<int>(error_class), error_number, message);
}

}  // namespace

void log_gdal_message(int error_class, int error_number, const char* message) {
  using log::Level;
  struct Form {
    Level level;
    std::string_view prefix;
    bool desktop;
  };
  // Indexed by error class, so the rows must stay in the order of CPLErr's values.
  static constexpr Form forms[] = {
      {Level::Trace, "GDAL Note: ", false},  {Level::Debug, "GDAL Debug: ", false},
      {Level::Warn, "GDAL Warning: ", true}, {Level::Error, "GDAL Error: ", true},
      {Level::Error, "GDAL Fatal: ", true},
  };
  // Negative classes fall back to the first row too, so the index stays within the table.
  const Form& form = forms[error_class >= 0 && error_class <= 4 ? error_class : 0];
  if (!log::enabled(form.level, k_target)) return;

  std::string text(form.prefix);
  // A null message logs the bare prefix.
  text += utf8_lossy(message ? std::string_view(message) : std::string_view());
  log::Fields fields;
  if (form.desktop) fields.push_back({"desktop", true});
  fields.push_back({"error_code", static_cast<std::int64_t>(error_number)});
  log::event(form.level, k_target, text, std::move(fields));
}

Result<void> configure_gdal(const std::filesystem::path& data_dir, const std::optional<std::string>& grid_path,
                            const std::optional<std::string>& gdal_data) {
  const std::string& dir = data_dir.native();
  if (!is_valid_utf8(dir)) return unexpected(Error::make("Invalid path encoding"));
  // The setters take C strings, which would end at an embedded nul and name another path.
  if (auto pos = nul_position(dir)) return unexpected(Error::make(nul_byte_message(*pos)));
  if (grid_path && nul_position(*grid_path)) return unexpected(Error::make("path mustn't contain a nul byte"));

  // The list ends at its first null, so without a grid path it holds only the directory.
  const char* paths[3] = {dir.c_str(), grid_path ? grid_path->c_str() : nullptr, nullptr};
  OSRSetPROJSearchPaths(paths);
  // Reference texts never make PROJ fetch grids from the network, whatever PROJ_NETWORK says.
  OSRSetPROJEnableNetwork(FALSE);

  if (gdal_data) {
    if (nul_position(*gdal_data)) return unexpected(Error::make("path mustn't contain a nul byte"));
    CPLSetConfigOption("GDAL_DATA", gdal_data->c_str());
  }

  static std::mutex install_mutex;
  std::lock_guard lock(install_mutex);
  CPLSetErrorHandlerEx(gdal_error_handler, nullptr);
  return {};
}

}  // namespace tvk::gdal
