#pragma once
// Test support: a file's whole content, for the tests of every folder.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tvk::testing {

// The bytes of the file at `path`; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace tvk::testing
