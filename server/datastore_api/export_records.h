#pragma once
// The records an export passes from the datastore to the archive: the CSV texts of a borehole, the
// LAS files made, and the requested stored logs that are not delivered.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/memory_size.h"
#include "server/datastore_api/datastore_error.h"
#include "server/datastore_api/records.h"

namespace tvk::datastore {

// The CSV texts of one borehole. After the archive is written the same shape carries the entry
// paths of those files instead of their texts.
struct BoreholeCsvFiles {
  std::string borehole_name;
  std::string basic_data_csv;
  std::optional<std::string> layer_csv;
  std::optional<std::string> directional_csv;
};
inline std::size_t heap_bytes(const BoreholeCsvFiles& f) {
  return heap_bytes_of(f.borehole_name, f.basic_data_csv, f.layer_csv, f.directional_csv);
}

// One requested borehole of a LAS export with its options.
struct BoreholeLasRequest {
  BoreholeRecord borehole;
  std::vector<std::string> include_logs;
  bool download_original = false;
  bool include_strat = false;
  bool include_litho = false;
};

// One LAS file made by a LAS export.
struct ExportedLasFile {
  std::string borehole_id;
  std::vector<std::string> include_logs;
  std::optional<std::string> file_path;  // the stored path of the file it was taken from
  bool download_original = false;
  bool include_strat = false;
  bool include_litho = false;
  std::string las;
};

// A requested log of a stored LAS file that is not delivered.
struct LasExportResult {
  std::string borehole_id;
  std::string log_name;
  bool original = false;
};
inline std::size_t heap_bytes(const LasExportResult& r) { return heap_bytes_of(r.borehole_id, r.log_name); }

// What a LAS export returns besides its files: the logs left out.
struct LasExport {
  std::vector<LasExportResult> results;
};

// Where a LAS export puts each file as soon as it is made, so that no text outlives its writing:
// a text can be handed over whole, or in slices as it is made.
class LasFileSink {
 public:
  virtual ~LasFileSink() = default;
  // The most the archive grows by when a file of these options and `text_bytes` of text is
  // written, so that the room of a file's archive entry can be taken before the file is made.
  virtual std::size_t entry_bytes(const ExportedLasFile& options, std::size_t text_bytes) = 0;
  // Starts the next file, of these options (their text unused); returns its number, by which
  // write_again names it. Its text follows by append.
  virtual DsResult<std::size_t> start(ExportedLasFile options) = 0;
  virtual DsResult<void> append(std::string_view text) = 0;
  // Writes a file of `options` whose text is that of file `written`, without making it again.
  virtual DsResult<void> write_again(ExportedLasFile options, std::size_t written) = 0;

  // A whole file; its text is freed once written.
  DsResult<std::size_t> write(ExportedLasFile file) {
    std::string text = std::move(file.las);
    auto number = start(std::move(file));
    if (!number) return number;
    if (auto appended = append(text); !appended) return unexpected(std::move(appended).error());
    return number;
  }
};

}  // namespace tvk::datastore
