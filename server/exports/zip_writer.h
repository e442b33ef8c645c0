#pragma once
// A ZIP writer over an in-memory archive buffer: files are compressed with raw Deflate at level 6
// straight into the buffer as they are written, directories are stored; no data descriptor (the
// CRC-32 and sizes are written back into the local header), the central directory in the order
// the entries were written, duplicate names allowed.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/exports/archive_buffer.h"
#include "server/exports/archive_error.h"
#include "server/exports/zip_format.h"

namespace tvk::exports {

class ZipWriter {
 public:
  // Each block of the archive is weighed against `budget` before it is made.
  explicit ZipWriter(runtime::MemoryBudget& budget);
  ~ZipWriter();
  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) noexcept;

  // Each start first completes the entry before it. After a failure every later call fails with
  // the same error: the archive is to be dropped.
  ArchiveResult<void> add_directory(std::string name, DosDateTime modified);
  ArchiveResult<void> start_file(std::string name, DosDateTime modified);
  // Appends to the file entry started last.
  ArchiveResult<void> write(std::string_view data);
  // A file entry whose data are those of file entry number `earlier` (in the order written): its
  // compressed bytes are copied, the same bytes that compressing its text again would give.
  ArchiveResult<void> copy_file(std::string name, DosDateTime modified, std::uint64_t earlier);
  // The most a file entry of a `name_length`-byte name and `text_bytes` of data adds to the
  // archive: its local header, its compressed data and its central record.
  static std::size_t file_entry_bytes(std::size_t name_length, std::size_t text_bytes);
  // Completes the last entry and writes the central directory and the end records.
  ArchiveResult<ArchiveBuffer> finish() &&;

  std::uint64_t entry_count() const noexcept { return entries_.size(); }

 private:
  struct Deflater;
  ArchiveResult<void> complete_file();
  ArchiveResult<void> fail(ArchiveError error);
  ArchiveResult<void> start_entry(std::string name, bool directory, DosDateTime modified);
  ArchiveError no_room() const;
  ArchiveResult<void> append(std::string_view bytes);

  runtime::MemoryBudget* budget_;  // never null; a pointer so that the writer moves

  ArchiveBuffer buffer_;
  std::vector<EntryRecord> entries_;
  std::unique_ptr<Deflater> deflater_;  // zlib's stream must not move: kept on the heap
  bool file_open_ = false;
  std::uint64_t compressed_ = 0;
  std::uint64_t uncompressed_ = 0;
  std::uint32_t crc_ = 0;
  std::optional<ArchiveError> failure_;
};

}  // namespace tvk::exports
