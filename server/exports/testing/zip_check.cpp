/*
 * Reads a ZIP archive back to check it in three ways: with a strict parser, with python's zipfile
 * and with the unzip tool. read_zip starts at the end record, goes from there to the central
 * directory and from each central record to its local header and data, and throws
 * std::runtime_error at the first disagreement. The two outside tools work on paths, so the
 * archive lies in a temporary file for as long as they run.
 */
#include "server/exports/testing/zip_check.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <zlib.h>

namespace tvk::exports::testing {

namespace {

// A position in a view of bytes. Reads move it on, so they have to be made in the order of the
// record's fields.
struct Cursor {
  std::string_view bytes;
  std::uint64_t at = 0;

  void need(std::uint64_t n) const {
    if (at + n > bytes.size()) throw std::runtime_error("record runs past the end at " + std::to_string(at));
  }
  std::uint64_t get(int n) {
    need(n);
    std::uint64_t v = 0;
    // Little-endian: the bytes 50 4B 03 04 give 0x04034b50. The cast to unsigned char keeps a byte
    // of 0x80 or more from being sign-extended over the higher bytes.
    for (int i = 0; i < n; ++i) v |= std::uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
    at += n;
    return v;
  }
  std::uint16_t u16() { return static_cast<std::uint16_t>(get(2)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(get(4)); }
  std::uint64_t u64() { return get(8); }
  std::string_view take(std::uint64_t n) {
    need(n);
    auto s = bytes.substr(at, n);
    at += n;
    return s;
  }
  void expect32(std::uint32_t signature, const char* what) {
    if (u32() != signature) throw std::runtime_error(std::string("bad signature of ") + what);
  }
};

// `bad` is set only when all entries are asked for, because testzip reads the whole archive; with
// `last`, just the final entry's data is read.
constexpr const char* kListing = R"PY(
import json, sys, zipfile, zlib
z = zipfile.ZipFile(sys.argv[1])
listed = z.infolist()
out = {"count": len(listed), "entries": []}
if sys.argv[2] == "last":
    listed = listed[-1:]
else:
    out["bad"] = z.testzip()
for i in listed:
    data = z.read(i)
    out["entries"].append({
        "name": i.filename, "method": i.compress_type, "crc": i.CRC, "crc_of_data": zlib.crc32(data),
        "size": i.file_size, "csize": i.compress_size, "mode": i.external_attr >> 16,
        "date_time": list(i.date_time), "system": i.create_system, "created": i.create_version,
        "extract": i.extract_version, "flags": i.flag_bits, "extra": i.extra.hex(),
        "offset": i.header_offset})
print(json.dumps(out))
)PY";

struct TempFile {
  std::string path;
  explicit TempFile(std::string_view bytes) {
    char name[] = "/tmp/tvk-exports-test-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp");
    close(fd);
    path = name;
    // The stream is a temporary, so the file is flushed and closed by the end of this statement,
    // before a command opens it.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  ~TempFile() { std::remove(path.c_str()); }
};

// `status` receives the wait status from pclose, not the exit code: an exit code of 1 arrives as
// 256 on Linux.
std::string run(const std::string& command, int& status) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("popen");
  std::string out;
  char buf[65536];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  status = pclose(pipe);
  return out;
}

}  // namespace

std::string inflate_raw(std::string_view compressed, std::size_t expected_size) {
  z_stream s{};
  // Negative window bits select raw Deflate, without the zlib header and trailer, which is how ZIP
  // stores it.
  if (inflateInit2(&s, -15) != Z_OK) throw std::runtime_error("inflateInit2");
  // The spare byte lets a stream that is one byte too long finish, for the caller's size check to
  // catch; a longer one runs out of room and fails the Z_STREAM_END check.
  std::string out(expected_size + 1, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  s.avail_in = static_cast<uInt>(compressed.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&s, Z_FINISH);
  std::size_t produced = out.size() - s.avail_out;
  std::size_t left_in = s.avail_in;
  inflateEnd(&s);
  if (rc != Z_STREAM_END) throw std::runtime_error("inflate: " + std::to_string(rc));
  if (left_in != 0) throw std::runtime_error("bytes after the Deflate stream");
  out.resize(produced);
  return out;
}

ReadArchive read_zip(std::string_view bytes) {
  if (bytes.size() < 22) throw std::runtime_error("shorter than an end record");
  Cursor c{bytes, bytes.size() - 22};  // we write no archive comment
  c.expect32(0x06054b50, "end record");
  if (c.u16() != 0 || c.u16() != 0) throw std::runtime_error("disk numbers");
  std::uint64_t on_disk = c.u16();
  std::uint64_t entries = c.u16();
  std::uint64_t dir_size = c.u32();
  std::uint64_t dir_offset = c.u32();
  if (c.u16() != 0) throw std::runtime_error("comment");
  if (on_disk != entries) throw std::runtime_error("entry counts differ");

  ReadArchive archive;
  std::uint64_t dir_end = bytes.size() - 22;
  // A ZIP64 locator, when there is one, takes the 20 bytes right before the end record. The count,
  // size and offset it leads to replace the 16- and 32-bit ones, and the directory then has to end
  // where the ZIP64 record starts.
  if (bytes.size() >= 22 + 20) {
    Cursor loc{bytes, bytes.size() - 22 - 20};
    if (loc.u32() == 0x07064b50) {
      archive.zip64_end = true;
      if (loc.u32() != 0) throw std::runtime_error("locator disk");
      std::uint64_t end64 = loc.u64();
      if (loc.u32() != 1) throw std::runtime_error("locator disks");
      Cursor e{bytes, end64};
      e.expect32(0x06064b50, "ZIP64 end record");
      // The size field leaves out itself and the signature: 56 bytes in all, less 12.
      if (e.u64() != 44) throw std::runtime_error("ZIP64 end record size");
      e.u16();
      e.u16();
      if (e.u32() != 0 || e.u32() != 0) throw std::runtime_error("ZIP64 disks");
      std::uint64_t n1 = e.u64();
      entries = e.u64();
      if (n1 != entries) throw std::runtime_error("ZIP64 counts differ");
      dir_size = e.u64();
      dir_offset = e.u64();
      dir_end = end64;
    }
  }
  if (dir_offset + dir_size != dir_end) throw std::runtime_error("central directory does not end at the end records");

  Cursor d{bytes, dir_offset};
  for (std::uint64_t i = 0; i < entries; ++i) {
    ReadEntry r;
    d.expect32(0x02014b50, "central record");
    r.made_by = d.u16();
    r.version_needed = d.u16();
    r.flags = d.u16();
    r.method = d.u16();
    r.time = d.u16();
    r.date = d.u16();
    r.crc32 = d.u32();
    r.compressed_size = d.u32();
    r.uncompressed_size = d.u32();
    std::size_t name_length = d.u16();
    std::size_t extra_length = d.u16();
    std::size_t comment_length = d.u16();
    if (d.u16() != 0) throw std::runtime_error("disk start");
    if (d.u16() != 0) throw std::runtime_error("internal attributes");
    r.external_attributes = d.u32();
    r.local_header_offset = d.u32();
    r.name = std::string(d.take(name_length));
    r.central_extra_length = extra_length;
    Cursor x{d.take(extra_length)};
    while (x.at < x.bytes.size()) {
      std::uint16_t id = x.u16();
      std::uint16_t size = x.u16();
      Cursor field{x.take(size)};
      // The ZIP64 extra field lists just the values that overflowed their 32-bit fields, sizes
      // before offset, so its first 8 bytes are the offset only while both sizes fit.
      if (id == 0x0001 && r.local_header_offset == 0xFFFFFFFF) r.local_header_offset = field.u64();
    }
    d.take(comment_length);

    Cursor l{bytes, r.local_header_offset};
    l.expect32(0x04034b50, "local header");
    // Reading stops at the first difference, which throws, so the cursor stands past these fields
    // only when all agree. The CRC and sizes have to be in the local header itself: zeros there,
    // with the real values in a data descriptor, would differ from the central record.
    if (l.u16() != r.version_needed || l.u16() != r.flags || l.u16() != r.method || l.u16() != r.time ||
        l.u16() != r.date || l.u32() != r.crc32 || l.u32() != r.compressed_size || l.u32() != r.uncompressed_size) {
      throw std::runtime_error("local header differs from central record of " + r.name);
    }
    std::size_t local_name_length = l.u16();
    std::size_t local_extra_length = l.u16();
    if (l.take(local_name_length) != r.name) throw std::runtime_error("local name differs");
    l.take(local_extra_length);
    std::string_view stored = l.take(r.compressed_size);
    if (r.method == 8) {
      r.data = inflate_raw(stored, r.uncompressed_size);
    } else if (r.method == 0) {
      r.data = std::string(stored);
    } else {
      throw std::runtime_error("method " + std::to_string(r.method));
    }
    if (r.data.size() != r.uncompressed_size) throw std::runtime_error("size of " + r.name);
    auto crc = crc32_z(0, reinterpret_cast<const Bytef*>(r.data.data()), r.data.size());
    if (crc != r.crc32) throw std::runtime_error("CRC-32 of " + r.name);
    archive.entries.push_back(std::move(r));
  }
  // Catches bytes left over after the counted entries, which the sum of offset and size above
  // cannot show.
  if (d.at != dir_end) throw std::runtime_error("central directory size");
  return archive;
}

nlohmann::json python_listing(std::string_view archive, Entries entries) {
  TempFile zip(archive);
  TempFile script(kListing);
  int status = 0;
  std::string out =
      run("/usr/bin/python3 " + script.path + " " + zip.path + (entries == Entries::All ? " all" : " last"), status);
  if (status != 0) throw std::runtime_error("python's zipfile refused the archive");
  return nlohmann::json::parse(out);
}

int unzip_test(std::string_view archive) {
  TempFile zip(archive);
  int status = 0;
  run("unzip -tqq " + zip.path + " >/dev/null 2>&1", status);
  // 0 means that unzip found no error, and -1 that the command did not exit normally.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tvk::exports::testing
