/*
 * Writes an archive's bytes into a temporary directory, runs two outside programs on the file and
 * gathers their verdicts. The two flags are set independently, so a test can tell which reader
 * refused, and the entries come from the JSON that the Python script leaves. When no directory can
 * be made, both flags stay false and there are no entries.
 */
#include "tests/exports/archive_reader.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "core/testing/read_file.h"
#include "tests/support/pg_cluster.h"

namespace tvk::testing {

std::vector<std::string> ReadArchive::names() const {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

// Returns the first entry of that name, as an archive may hold one directory twice. The pointer
// leads into entries.
const ZipEntry* ReadArchive::find(const std::string& name) const {
  for (const auto& e : entries) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

ReadArchive read_archive(const std::string& bytes) {
  char dir_template[] = "/tmp/tvk-export-test.XXXXXX";
  const char* dir = mkdtemp(dir_template);
  ReadArchive out;
  if (dir == nullptr) return out;
  const std::string zip = std::string(dir) + "/export.zip";
  const std::string json = std::string(dir) + "/entries.json";
  {
    // The block closes the stream, so the bytes are on disk before unzip opens the file.
    std::ofstream f(zip, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  out.unzip_ok = run_program({"unzip", "-tq", zip}, std::string(dir) + "/unzip.log") == 0;
  if (run_program({"/usr/bin/python3", TVK_READ_ZIP_PY, zip, json}, std::string(dir) + "/python.log") == 0) {
    const auto doc = nlohmann::json::parse(read_file(json));
    out.read = doc.at("bad").is_null();
    for (const auto& e : doc.at("entries")) {
      ZipEntry z;
      z.name = e.at("name");
      z.mode = e.at("mode");
      z.date_time = e.at("date_time").get<std::vector<int>>();
      z.method = e.at("method");
      z.size = e.at("size");
      z.flags = e.at("flags");
      z.extra = e.at("extra");
      z.create_version = e.at("create_version");
      z.create_system = e.at("create_system");
      z.text = e.at("text");
      out.entries.push_back(std::move(z));
    }
  }
  std::filesystem::remove_all(dir);
  return out;
}

}  // namespace tvk::testing
