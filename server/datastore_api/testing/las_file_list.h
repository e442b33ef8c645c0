#pragma once
// A LasFileSink that keeps every file it is given, for tests and benches that read the files of a
// LAS export without an archive.

#include <cstddef>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "server/datastore_api/export_records.h"

namespace tvk::datastore::testing {

class LasFileList final : public LasFileSink {
 public:
  std::vector<ExportedLasFile> files;  // in the order written, the texts of repeats copied
  std::size_t written_again = 0;       // of them, the files given by write_again
  // What entry_bytes answers for a text of so many bytes.
  std::function<std::size_t(std::size_t)> entry_bytes_of = [](std::size_t) { return std::size_t{0}; };

  std::size_t entry_bytes(const ExportedLasFile&, std::size_t text_bytes) override {
    return entry_bytes_of(text_bytes);
  }
  DsResult<std::size_t> start(ExportedLasFile options) override {
    options.las.clear();
    files.push_back(std::move(options));
    return files.size() - 1;
  }
  DsResult<void> append(std::string_view text) override {
    files.back().las += text;
    return {};
  }
  DsResult<void> write_again(ExportedLasFile options, std::size_t written) override {
    options.las = files.at(written).las;
    files.push_back(std::move(options));
    ++written_again;
    return {};
  }
};

}  // namespace tvk::datastore::testing
