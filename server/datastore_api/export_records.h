#pragma once
// The records an export passes from the datastore to the archive: the CSV texts of a borehole, the
// LAS files made, and the requested stored logs that are not delivered.

#include <optional>
#include <string>
#include <vector>

#include "core/memory_size.h"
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

// What a LAS export returns: the files made and the logs left out.
struct LasExport {
  std::vector<ExportedLasFile> files;
  std::vector<LasExportResult> results;
};

}  // namespace tvk::datastore
