/*
 * Builds the records of a ZIP file as byte strings, field by field in little-endian order. One
 * helper writes the run of fields that the local header and the central record have in common, so
 * the two cannot disagree on them. Offsets, sizes and counts too big for their classic fields are
 * clamped to all ones, and the true values go into ZIP64 structures. The functions keep no state:
 * the caller must place each string at the offset it has recorded, with the end records directly
 * after the central directory.
 */
#include "server/exports/zip_format.h"

#include <algorithm>

#include "core/calendar.h"

namespace tvk::exports {

namespace {

// Written low byte first, this comes out as 50 4B 03 04, "PK" and then 3 and 4; the other
// signatures also start with "PK".
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflate = 8;
// The format writes versions as ten times the number: 20 is 2.0, enough for Deflate and
// directories, and 45 is 4.5, which brought ZIP64.
constexpr std::uint16_t kVersionNeeded = 20;
constexpr std::uint16_t kVersionNeededZip64 = 45;
constexpr std::uint16_t kVersionZip64End = 46;
constexpr std::uint16_t kZip64ExtraId = 0x0001;

// Shifting instead of copying memory keeps the order independent of the host: 0x032E is written as
// 2E 03. The wider helpers build on this one, low half first.
void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}
void put64(std::string& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v & 0xFFFFFFFF));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}
// 0x123456789 becomes 0xFFFFFFFF, the mark that sends a reader to the ZIP64 value.
std::uint32_t clamp32(std::uint64_t v) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, kMax32)); }

std::uint16_t version_needed(const EntryRecord& e) {
  return needs_zip64_offset(e.local_header_offset) ? kVersionNeededZip64 : kVersionNeeded;
}

// The fields that the local header and the central record share, from "version needed" on to
// the name length.
void put_common(std::string& out, const EntryRecord& e) {
  put16(out, version_needed(e));
  put16(out, 0);  // flags: names are ASCII, no encryption, no data descriptor
  put16(out, e.directory ? kMethodStored : kMethodDeflate);
  put16(out, e.modified.time);
  put16(out, e.modified.date);
  put32(out, e.crc32);
  put32(out, e.compressed_size);
  put32(out, e.uncompressed_size);
  // The cast loses nothing as long as the name has at most kMaxNameLength bytes, which ZipWriter
  // checks before it builds a record.
  put16(out, static_cast<std::uint16_t>(e.name.size()));
}

}  // namespace

DosDateTime dos_date_time(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto secs = floor<seconds>(t).time_since_epoch().count();
  std::int64_t days = secs / 86400;
  std::int64_t in_day = secs % 86400;
  // Division truncates toward zero, so times before 1970 leave a negative remainder: -1 s gives
  // day 0 and -1, corrected here to day -1 and 86399.
  if (in_day < 0) {
    in_day += 86400;
    --days;
  }
  Date d = date_from_days(days);
  // The year has seven bits, so 1980 + 127 = 2107 is the last that fits. Month and day count from
  // 1, which is why the fallback date is 33 and not 0.
  if (d.year < 1980 || d.year > 2107) return DosDateTime{0, (1 << 5) | 1};
  auto hour = static_cast<unsigned>(in_day / 3600);
  auto minute = static_cast<unsigned>(in_day / 60 % 60);
  auto second = static_cast<unsigned>(in_day % 60);
  // 10:05:41 gives 10 * 2048 + 5 * 32 + 20 = 20660; the halved seconds fit five bits and lose the
  // odd second.
  return DosDateTime{static_cast<std::uint16_t>(hour * 2048 + minute * 32 + second / 2),
                     static_cast<std::uint16_t>((d.year - 1980) * 512 + d.month * 32 + d.day)};
}

std::string local_header(const EntryRecord& e) {
  std::string out;
  out.reserve(kLocalHeaderSize + e.name.size());
  put32(out, kLocalSignature);
  put_common(out, e);
  put16(out, 0);  // extra-field length
  out += e.name;
  return out;
}

// Must keep the order and widths of the same three fields in put_common, since these 12 bytes are
// laid over them at kLocalHeaderSizesAt: 4 bytes of signature and five 16-bit fields make 14.
std::string local_header_sizes(const EntryRecord& e) {
  std::string out;
  put32(out, e.crc32);
  put32(out, e.compressed_size);
  put32(out, e.uncompressed_size);
  return out;
}

std::string central_record(const EntryRecord& e) {
  bool zip64 = needs_zip64_offset(e.local_header_offset);
  std::string out;
  out.reserve(46 + e.name.size() + 12);
  put32(out, kCentralSignature);
  put16(out, kVersionMadeBy);
  put_common(out, e);
  // The extra field is a 2-byte id, a 2-byte length and the 8-byte offset.
  put16(out, zip64 ? 12 : 0);  // extra-field length
  put16(out, 0);               // comment length
  put16(out, 0);               // disk number
  put16(out, 0);               // internal attributes
  // The Unix mode belongs in the upper half, and the 3 in the high byte of kVersionMadeBy tells
  // readers to look for it there: 0100644 is 0x81A4 and gives 0x81A40000.
  put32(out, (e.directory ? kDirectoryMode : kFileMode) << 16);
  put32(out, clamp32(e.local_header_offset));
  out += e.name;
  if (zip64) {
    put16(out, kZip64ExtraId);
    // Only the offset is listed, because a ZIP64 field holds just the values whose 32-bit fields
    // are all ones, and entry sizes stay below that.
    put16(out, 8);
    put64(out, e.local_header_offset);
  }
  return out;
}

std::string end_records(std::uint64_t entries, std::uint64_t directory_size, std::uint64_t directory_offset) {
  std::string out;
  if (needs_zip64_end(entries, directory_size, directory_offset)) {
    // Holds only if the caller appends this string right behind the directory, as the locator
    // below points to this place.
    std::uint64_t zip64_end_offset = directory_offset + directory_size;
    put32(out, kZip64EndSignature);
    // The 56-byte record without its signature and this length field: 56 - 4 - 8 = 44.
    put64(out, 44);  // size of the rest of the record
    put16(out, kVersionZip64End);
    put16(out, kVersionZip64End);
    put32(out, 0);  // this disk
    put32(out, 0);  // disk of the central directory
    // The count is written twice, for this disk and for the whole archive, which are the same in a
    // single-file archive.
    put64(out, entries);
    put64(out, entries);
    put64(out, directory_size);
    put64(out, directory_offset);
    put32(out, kZip64LocatorSignature);
    put32(out, 0);  // disk of the ZIP64 end record
    put64(out, zip64_end_offset);
    put32(out, 1);  // disks in all
  }
  // 70000 entries are written as 65535 here and in full above; exactly 65535 entries are written
  // as they are, without ZIP64 records.
  auto count = static_cast<std::uint16_t>(std::min<std::uint64_t>(entries, 0xFFFF));
  put32(out, kEndSignature);
  put16(out, 0);
  put16(out, 0);
  put16(out, count);
  put16(out, count);
  put32(out, clamp32(directory_size));
  put32(out, clamp32(directory_offset));
  put16(out, 0);  // comment length
  return out;
}

}  // namespace tvk::exports
