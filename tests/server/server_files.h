#pragma once
// What the server program needs to start on a free loopback port: a folder of its own with a
// self-signed certificate, its key and a configuration file, which unpacks the PROJ data there.

#include <filesystem>
#include <string>

#include "tests/support/self_signed.h"

namespace tvk::testing {

struct ServerFiles {
  std::filesystem::path dir;  // removed by the caller
  TestCertificate cert;
  int port = 0;
  std::string config;  // the configuration file's path
};

// The folder is $TMPDIR/<name>-<pid>. `server_settings` (lines of TOML) go to the [server] table.
ServerFiles write_server_files(const std::string& name, const std::string& database_url,
                               const std::string& server_settings = {});

}  // namespace tvk::testing
