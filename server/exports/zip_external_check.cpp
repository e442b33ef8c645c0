/*
 * Hands an archive to outside programs and turns their answers into values a test can compare.
 * Each call writes the bytes to a temporary file, builds a shell command around its path, and
 * reads the command's output and wait status through one pipe helper. The Python path also writes
 * its script to a temporary file and parses the JSON that it prints; the unzip path keeps only the
 * exit code.
 */
#include "server/exports/zip_external_check.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace tvk::exports::testing {

namespace {

// With "last" the script skips testzip and inflates a single entry, so an archive of 65536 entries
// costs little more than its listing.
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

// The file lives as long as the object, so the object must outlast the command that reads its
// path.
struct TempFile {
  std::string path;
  explicit TempFile(std::string_view bytes) {
    char name[] = "/tmp/tvk-exports-test-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp");
    // mkstemp has already created the file under a unique name; the stream below opens it again by
    // that name.
    close(fd);
    path = name;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before a command can read it.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  ~TempFile() { std::remove(path.c_str()); }
};

std::string run(const std::string& command, int& status) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("popen");
  std::string out;
  char buf[65536];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  // This is a wait status, not an exit code: 0 means a normal exit with code 0, and other values
  // need the WIFEXITED macros.
  status = pclose(pipe);
  return out;
}

}  // namespace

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
  // A shell that was ended by a signal has no exit code and gives -1, which no real exit code
  // equals.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tvk::exports::testing
