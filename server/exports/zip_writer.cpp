/*
 * Writes a ZIP archive from front to back into one growing buffer. Starting an entry finishes the
 * open file, then appends a local header whose CRC-32 and sizes are still zero; written data go
 * through zlib directly into the buffer's free space, and completing the file patches the real
 * values into its header. The entry list remembers what each header said, so that finishing can
 * append the central directory and the end records. The first error passed to the failure helper
 * is kept, and starting, writing and finishing check it before they touch the buffer.
 */
#include "server/exports/zip_writer.h"

#include <algorithm>
#include <limits>

#include <zlib.h>

#include "server/datastore_api/memory_room.h"

namespace tvk::exports {

namespace {

constexpr int kLevel = 6;
constexpr int kRawWindowBits = -15;  // raw Deflate: no zlib header or trailer
// Together with the window size, this is what the compressBound estimate in file_entry_bytes
// relies on; changing either calls for another bound.
constexpr int kMemLevel = 8;

// The default argument is evaluated where the function is called, so the error carries the
// caller's place and not this one.
ArchiveError too_large(const std::string& name, std::source_location loc = std::source_location::current()) {
  return {ArchiveError::Kind::EntryTooLarge,
          Error::make("The entry " + name + " reaches 4 GiB, which the archive cannot hold", loc)};
}

ArchiveError zlib_failed(const char* what, const std::string& name, int rc,
                         std::source_location loc = std::source_location::current()) {
  return {ArchiveError::Kind::Compression,
          Error::make(std::string(what) + " " + name + ": zlib error " + std::to_string(rc), loc)};
}

// How feeding the deflater ended: all taken, the budget refused the archive's next block, or
// zlib failed with a code of its own.
struct Deflated {
  bool block_refused = false;
  int rc = Z_OK;
};

// Feeds `input` to the deflater with `flush` until zlib has taken it all (and, for Z_FINISH, until
// the stream has ended), writing the output straight into the archive buffer.
Deflated deflate_into(z_stream& s, ArchiveBuffer& buffer, std::string_view input, int flush,
                      std::uint64_t& compressed) {
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  // The cast needs input of less than 4 GiB; write passes at most 1 GiB at a time and
  // complete_file passes none.
  s.avail_in = static_cast<uInt>(input.size());
  for (;;) {
    auto space = buffer.free_space();
    if (space.empty()) return {true};
    s.next_out = reinterpret_cast<Bytef*>(space.data());
    s.avail_out = static_cast<uInt>(space.size());
    int rc = deflate(&s, flush);
    // zlib lowers avail_out by what it wrote. The commit must come before the next free_space call
    // and before the returns below, because a call that ends the stream or the input may also have
    // produced bytes.
    std::size_t produced = space.size() - s.avail_out;
    buffer.commit(produced);
    compressed += produced;
    if (rc == Z_STREAM_END) return {};
    if (rc != Z_OK && rc != Z_BUF_ERROR) return {false, rc};
    // zlib may still hold output for this input; it comes out in a later write or with Z_FINISH.
    if (flush == Z_NO_FLUSH && s.avail_in == 0) return {};
    // Z_BUF_ERROR with the output space used up only means that another block is needed, so the
    // loop goes on.
    if (rc == Z_BUF_ERROR && produced == 0 && s.avail_out != 0) return {false, rc};  // no progress possible
  }
}

}  // namespace

struct ZipWriter::Deflater {
  z_stream stream{};
  // Set once deflateInit2 has succeeded, so the destructor does not end a stream that was never
  // set up.
  bool ready = false;
  ~Deflater() {
    if (ready) deflateEnd(&stream);
  }
};

ZipWriter::ZipWriter(runtime::MemoryBudget& budget) : budget_(&budget), buffer_(budget) {}
// Defaulted here and not in the header, because destroying the unique_ptr needs the complete
// Deflater type.
ZipWriter::~ZipWriter() = default;
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;

ArchiveResult<void> ZipWriter::fail(ArchiveError error) {
  // One copy is kept for later calls, and the original goes to the caller of this one.
  failure_ = error;
  return unexpected(std::move(error));
}

// Describes the block that the buffer has just refused, so it is to be called straight after a
// refusal.
ArchiveError ZipWriter::no_room() const {
  return {ArchiveError::Kind::NoRoom,
          Error::make(datastore::no_room_text(
              "The export archive's next block, after its " + std::to_string(buffer_.size()) + " bytes,",
              buffer_.refused_block(), *budget_))};
}

ArchiveResult<void> ZipWriter::append(std::string_view bytes) {
  if (!buffer_.append(bytes)) return fail(no_room());
  return {};
}

ArchiveResult<void> ZipWriter::add_directory(std::string name, DosDateTime modified) {
  return start_entry(std::move(name), true, modified);
}

ArchiveResult<void> ZipWriter::start_file(std::string name, DosDateTime modified) {
  if (auto started = start_entry(std::move(name), false, modified); !started) return started;
  if (!deflater_) deflater_ = std::make_unique<Deflater>();
  Deflater& d = *deflater_;
  // A reset keeps zlib's memory and settings and drops the old data, so an archive of many files
  // allocates its compressor once.
  int rc = d.ready ? deflateReset(&d.stream)
                   : deflateInit2(&d.stream, kLevel, Z_DEFLATED, kRawWindowBits, kMemLevel, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) {
    return fail(zlib_failed("Failed to start compressing", entries_.back().name, rc));
  }
  d.ready = true;
  // Set only when the stream is ready: complete_file takes this flag to mean that the stream can
  // be finished and that the last entry is its file.
  file_open_ = true;
  compressed_ = 0;
  uncompressed_ = 0;
  crc_ = static_cast<std::uint32_t>(crc32_z(0, Z_NULL, 0));
  return {};
}

ArchiveResult<void> ZipWriter::start_entry(std::string name, bool directory, DosDateTime modified) {
  if (failure_) return unexpected(*failure_);
  // Must come before the offset is taken: finishing the open file still appends compressed bytes,
  // and the new header belongs behind them.
  if (auto completed = complete_file(); !completed) return completed;
  if (name.size() > kMaxNameLength) {
    return fail(
        {ArchiveError::Kind::NameTooLong, Error::make("An entry name of " + std::to_string(name.size()) +
                                                      " bytes is longer than " + std::to_string(kMaxNameLength))});
  }
  EntryRecord entry;
  entry.name = std::move(name);
  entry.directory = directory;
  entry.modified = modified;
  entry.local_header_offset = buffer_.size();
  // The CRC-32 and sizes are zero at this point. They stay so for a directory, while complete_file
  // or copy_file overwrites them for a file.
  if (auto appended = append(local_header(entry)); !appended) return appended;
  entries_.push_back(std::move(entry));
  return {};
}

ArchiveResult<void> ZipWriter::write(std::string_view data) {
  if (failure_) return unexpected(*failure_);
  if (!file_open_) {
    return fail({ArchiveError::Kind::NoOpenFile, Error::make("Data written with no file entry started")});
  }
  EntryRecord& entry = entries_.back();
  // Tested before any data are read: with 4 bytes written, another 0xFFFFFFFC make 0x100000000 and
  // are refused.
  if (!entry_size_fits(uncompressed_ + data.size())) {
    return fail(too_large(entry.name));
  }
  // zlib counts in 32 bits; feed it in pieces it can count.
  constexpr std::size_t kStep = std::size_t{1} << 30;
  while (!data.empty()) {
    std::string_view part = data.substr(0, std::min(data.size(), kStep));
    crc_ = static_cast<std::uint32_t>(crc32_z(crc_, reinterpret_cast<const Bytef*>(part.data()), part.size()));
    const Deflated d = deflate_into(deflater_->stream, buffer_, part, Z_NO_FLUSH, compressed_);
    if (d.block_refused) return fail(no_room());
    if (d.rc != Z_OK) {
      return fail(zlib_failed("Failed to compress", entry.name, d.rc));
    }
    uncompressed_ += part.size();
    data.remove_prefix(part.size());
  }
  // Data that do not compress grow slightly, so a text within the limit can still exceed it here.
  if (!entry_size_fits(compressed_)) {
    return fail(too_large(entry.name));
  }
  return {};
}

ArchiveResult<void> ZipWriter::copy_file(std::string name, DosDateTime modified, std::uint64_t earlier) {
  // The number counts directories too: after one directory, the first file is 1.
  if (earlier >= entries_.size() || entries_[earlier].directory) {
    return fail({ArchiveError::Kind::NoOpenFile, Error::make("No file entry " + std::to_string(earlier) + " to copy")});
  }
  if (auto started = start_entry(std::move(name), false, modified); !started) return started;
  // Read only after start_entry, which completes the source if it was still open and so fills in
  // its sizes. It may also move the list's storage, so no reference taken earlier would hold.
  const EntryRecord source = entries_[earlier];
  EntryRecord& entry = entries_.back();
  entry.crc32 = source.crc32;
  entry.compressed_size = source.compressed_size;
  entry.uncompressed_size = source.uncompressed_size;
  // The values are known in advance, so the header is patched at once. No file is open afterwards,
  // and a write that follows is refused.
  buffer_.overwrite(entry.local_header_offset + kLocalHeaderSizesAt, local_header_sizes(entry));
  // In slices, so that a large entry costs no copy of its size.
  std::string slice(std::min<std::size_t>(source.compressed_size, 64 * 1024), '\0');
  // Local headers here have no extra field, so the data follow the name: with a 7-byte name at
  // offset 0 they start at 37.
  std::uint64_t at = source.local_header_offset + kLocalHeaderSize + source.name.size();
  for (std::uint64_t left = source.compressed_size; left > 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, slice.size()));
    buffer_.read(at, {slice.data(), n});
    if (auto appended = append({slice.data(), n}); !appended) return appended;
    at += n;
    left -= n;
  }
  return {};
}

std::size_t ZipWriter::file_entry_bytes(std::size_t name_length, std::size_t text_bytes) {
  // zlib's bound of a compressed stream with its wrapper, which raw Deflate at the default window
  // and memory level stays within; the central record may carry a ZIP64 offset.
  constexpr std::size_t kCentralRecordSize = 46 + 12;
  // The name counts twice, once in each record: 7 bytes of name cost 30 + 7 + 58 + 7 = 102 bytes
  // besides the data. The end records are not included.
  return kLocalHeaderSize + name_length + compressBound(text_bytes) + kCentralRecordSize + name_length;
}

ArchiveResult<void> ZipWriter::complete_file() {
  if (!file_open_) return {};
  file_open_ = false;
  EntryRecord& entry = entries_.back();
  // Takes no new input but drains what zlib still holds. Even an empty file gets a few bytes of
  // Deflate stream this way.
  const Deflated d = deflate_into(deflater_->stream, buffer_, {}, Z_FINISH, compressed_);
  if (d.block_refused) return fail(no_room());
  if (d.rc != Z_OK) {
    return fail(zlib_failed("Failed to compress", entry.name, d.rc));
  }
  // Checked again because the drained bytes count as well; after this the casts below lose
  // nothing.
  if (!entry_size_fits(compressed_)) {
    return fail(too_large(entry.name));
  }
  entry.crc32 = crc_;
  entry.compressed_size = static_cast<std::uint32_t>(compressed_);
  entry.uncompressed_size = static_cast<std::uint32_t>(uncompressed_);
  buffer_.overwrite(entry.local_header_offset + kLocalHeaderSizesAt, local_header_sizes(entry));
  return {};
}

ArchiveResult<ArchiveBuffer> ZipWriter::finish() && {
  if (failure_) return unexpected(*failure_);
  if (auto completed = complete_file(); !completed) return unexpected(std::move(completed).error());
  // Releases zlib's memory before the buffer grows by the central directory.
  deflater_.reset();
  // Taken after complete_file, whose last bytes would otherwise be counted as part of the
  // directory.
  std::uint64_t directory_offset = buffer_.size();
  for (const EntryRecord& entry : entries_) {
    if (auto appended = append(central_record(entry)); !appended) return unexpected(std::move(appended).error());
  }
  std::uint64_t directory_size = buffer_.size() - directory_offset;
  if (auto appended = append(end_records(entries_.size(), directory_size, directory_offset)); !appended) {
    return unexpected(std::move(appended).error());
  }
  // The records have served their purpose, and entry_count gives 0 from here on.
  entries_.clear();
  return std::move(buffer_);
}

}  // namespace tvk::exports
