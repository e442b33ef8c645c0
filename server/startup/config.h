#pragma once
// The TOML configuration file: tables `database`, `server` and the optional `environment`.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/language_id.h"

namespace tvk::startup {

struct DatabaseConfig {
  std::string url;
};

struct ServerConfig {
  std::optional<std::string> ip;
  std::optional<std::uint16_t> port;
  std::filesystem::path cert_path;
  std::filesystem::path key_path;
  bool enforce_user_rights = false;
};

// Every setting is optional; an absent table reads as an empty one.
struct EnvConfig {
  std::optional<std::string> gdal_data;
  std::optional<std::string> grid_path;
  std::optional<std::string> data_storage;
  std::optional<std::string> texture_path;
  std::optional<LanguageId> default_locale;
  std::optional<std::string> internal_gdal_path;
};

struct Config {
  DatabaseConfig database;
  ServerConfig server;
  EnvConfig environment;
};

// Parses a configuration text. The error's message is the whole report, as it is printed.
Result<Config> parse_config(std::string_view text);

// Reads the file whole and parses it.
Result<Config> load_config(const std::string& path);

}  // namespace tvk::startup
