#pragma once
// The reply streams of the three export methods: the descriptive items first, then the archive
// in pieces of ZIP_CHUNK_SIZE bytes, each made when the reply asks for it (next()). Each stream owns all it sends and
// releases every item and piece once it is sent; nothing can fail any more once a stream exists. What a stream
// still holds (held_bytes()) is its records not yet sent and the archive's pieces not yet taken, as they lie in
// memory.

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/memory_size.h"
#include "server/datastore_api/export_records.h"
#include "server/dispatch/reply_stream.h"
#include "server/exports/archive_buffer.h"
#include "server/exports/archive_error.h"
#include "server/exports/export_archive.h"
#include "tvk_borehole.pb.h"

namespace tvk::exports {

namespace pb = ::tvk_borehole;

// One `borehole_csv` item per record of write_csv_folders, then the pieces (`zip_chunk`).
class ExportCsvStream {
 public:
  ExportCsvStream(std::vector<datastore::BoreholeCsvFiles> csv_paths, ArchiveBuffer archive);
  // The next item, or none at the end.
  std::optional<pb::ExportCsvResponse> next();
  std::size_t held_bytes() const { return csv_paths_.held_bytes() + pieces_.held_bytes(); }
  // Writes every item left; false when the call went away (all that is left is released then).
  bool send(dispatch::ReplyStream<pb::ExportCsvResponse>& reply);
  void release();

 private:
  HeldRecords<datastore::BoreholeCsvFiles> csv_paths_;
  ArchivePieces pieces_;
};

// One `las_file` item per file of write_las_files, one `export_info` per result of the LAS
// export, then the pieces.
class ExportLasStream {
 public:
  ExportLasStream(std::vector<LasExportFile> las_files, std::vector<datastore::LasExportResult> results,
                  ArchiveBuffer archive);
  std::optional<pb::ExportLasResponse> next();
  std::size_t held_bytes() const { return las_files_.held_bytes() + results_.held_bytes() + pieces_.held_bytes(); }
  bool send(dispatch::ReplyStream<pb::ExportLasResponse>& reply);
  void release();

 private:
  HeldRecords<LasExportFile> las_files_;
  HeldRecords<datastore::LasExportResult> results_;
  ArchivePieces pieces_;
};

// One `borehole` item per borehole (its id, its LAS entries in written order and the CSV paths
// at the same position), one `export_info` per result of the LAS export, then the pieces.
class ExportAllStream {
 public:
  // Fails (ListsDiffer) when there are not as many CSV records as boreholes.
  static ArchiveResult<ExportAllStream> make(std::vector<datastore::BoreholeRecord> boreholes,
                                             std::vector<datastore::BoreholeCsvFiles> csv_paths,
                                             std::vector<LasExportFile> las_files,
                                             std::vector<datastore::LasExportResult> results, ArchiveBuffer archive);
  std::optional<pb::ExportAllResponse> next();
  std::size_t held_bytes() const {
    return boreholes_.held_bytes() + csv_paths_.held_bytes() + las_held_ + results_.held_bytes() + pieces_.held_bytes();
  }
  bool send(dispatch::ReplyStream<pb::ExportAllResponse>& reply);
  void release();

 private:
  ExportAllStream(std::vector<datastore::BoreholeRecord> boreholes, std::vector<datastore::BoreholeCsvFiles> csv_paths,
                  std::vector<LasExportFile> las_files, std::vector<datastore::LasExportResult> results,
                  ArchiveBuffer archive);
  void release_boreholes();

  HeldRecords<datastore::BoreholeRecord> boreholes_;
  HeldRecords<datastore::BoreholeCsvFiles> csv_paths_;
  std::unordered_map<std::string, std::vector<LasExportFile>> las_by_borehole_;
  std::size_t las_held_ = 0;  // by las_by_borehole_, all released with the last borehole
  HeldRecords<datastore::LasExportResult> results_;
  ArchivePieces pieces_;
};

}  // namespace tvk::exports
