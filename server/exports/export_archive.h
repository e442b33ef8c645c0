#pragma once
// The archive of one export call: CSV folders and LAS files written into one ZIP archive in
// memory, with entry names that are safe to extract.
//
// Use: create an ExportArchive, call write_csv_folders and/or write_las_files (in that order),
// then finish_archive, and hand the bytes to the reply stream of the method.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/memory_size.h"
#include "server/datastore_api/export_records.h"
#include "server/exports/archive_buffer.h"
#include "server/exports/archive_error.h"
#include "server/exports/file_names.h"
#include "server/exports/zip_writer.h"

namespace tvk::exports {

// One LAS entry written: the borehole's id as stored, the entry path (ending in ".las") and the
// options the file was made under.
struct LasExportFile {
  std::string borehole_id;
  std::string file_name;
  std::vector<std::string> include_logs;
  bool download_original = false;
  bool include_strat = false;
  bool include_litho = false;
  friend bool operator==(const LasExportFile&, const LasExportFile&) = default;
};
inline std::size_t heap_bytes(const LasExportFile& f) {
  return heap_bytes_of(f.borehole_id, f.file_name, f.include_logs);
}

using Clock = std::chrono::system_clock::time_point (*)();

// The writer of one call and the folder names given out in it, so that a borehole's CSV and LAS
// files land in the same folder and two boreholes never share one.
struct ExportArchive {
  // The archive's blocks weighed against `budget` (zip_writer.h).
  explicit ExportArchive(runtime::MemoryBudget& budget) : zip(budget) {}

  ZipWriter zip;
  FolderNames folders;
  Clock now = &std::chrono::system_clock::now;  // read once per writing call
};

// Writes the file entry "{folder}/{file_name}" (Deflate) with `content`; returns its path.
ArchiveResult<std::string> add_zip_file(ZipWriter& zip, const std::string& folder, std::string_view file_name,
                                        std::string content, DosDateTime modified);

// Per record, in order: the borehole's folder "{folder}/", "basic_data.csv", and "layer.csv" and
// "directional.csv" when the record has them. Returns the records with the entry paths in place
// of the texts (`borehole_name` unchanged).
ArchiveResult<std::vector<datastore::BoreholeCsvFiles>> write_csv_folders(
    ExportArchive& archive, std::vector<datastore::BoreholeCsvFiles> records);

// The LAS files of one call written into its archive one by one, as they are made: first a
// directory entry per folder name (repeats written again), then one ".las" entry per file, in its
// borehole's folder; a second file of the same name gets "-2", the third "-3", and so on. Each
// text is freed once it is written.
class LasFilesWriter final : public datastore::LasFileSink {
 public:
  static ArchiveResult<LasFilesWriter> start(ExportArchive& archive, const std::vector<std::string>& folder_names);

  std::size_t entry_bytes(const datastore::ExportedLasFile& options, std::size_t text_bytes) override;
  datastore::DsResult<std::size_t> start(datastore::ExportedLasFile options) override;
  datastore::DsResult<void> append(std::string_view text) override;
  datastore::DsResult<void> write_again(datastore::ExportedLasFile options, std::size_t written) override;

  // The first failure of the archive, which the call is answered by.
  const std::optional<ArchiveError>& failure() const noexcept { return failure_; }
  // The entries written, in order.
  std::vector<LasExportFile> written() && { return std::move(written_); }

 private:
  LasFilesWriter(ExportArchive& archive, DosDateTime modified) : archive_(&archive), modified_(modified) {}
  std::string path_of(const datastore::ExportedLasFile& file);
  datastore::Report failed(ArchiveError e);
  void add_written(datastore::ExportedLasFile file, std::string path);

  ExportArchive* archive_;
  DosDateTime modified_;
  UniqueNames stems_;
  std::vector<LasExportFile> written_;
  std::vector<std::uint64_t> zip_entry_;  // of each file written
  std::optional<ArchiveError> failure_;
};

// A LasFilesWriter given every file of a list.
ArchiveResult<std::vector<LasExportFile>> write_las_files(ExportArchive& archive, std::vector<std::string> folder_names,
                                                          std::vector<datastore::ExportedLasFile> files);

// Writes the central directory and gives back the archive bytes.
ArchiveResult<ArchiveBuffer> finish_archive(ExportArchive archive);

// The file-name part of a LAS entry before ".las": the stored file's name without its ".las",
// else "strat-litho", "strat", "litho" or the log names joined with "-".
std::string las_name_part(const datastore::ExportedLasFile& file);

}  // namespace tvk::exports
