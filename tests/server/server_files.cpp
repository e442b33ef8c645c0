#include "tests/server/server_files.h"

#include <unistd.h>

#include "tests/support/pg_cluster.h"

namespace tvk::testing {

ServerFiles write_server_files(const std::string& name, const std::string& database_url,
                               const std::string& server_settings) {
  ServerFiles files;
  files.dir = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
  std::filesystem::create_directories(files.dir);
  files.cert = make_self_signed("EC");
  const std::string cert = (files.dir / "cert.pem").string();
  const std::string key = (files.dir / "key.pem").string();
  write_file(cert, files.cert.cert_pem);
  write_file(key, files.cert.key_pem);
  files.port = free_tcp_port();
  files.config = (files.dir / "server.toml").string();
  write_file(files.config, "[database]\nurl = \"" + database_url +
                               "\"\n[server]\nip = \"127.0.0.1\"\nport = " + std::to_string(files.port) +
                               "\ncert_path = \"" + cert + "\"\nkey_path = \"" + key + "\"\n" + server_settings +
                               "[environment]\ninternal_gdal_path = \"" + (files.dir / "proj").string() + "\"\n");
  return files;
}

}  // namespace tvk::testing
