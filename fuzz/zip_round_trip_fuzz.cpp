// A random set of entries written with the ZIP writer, cut into reply pieces as the export
// streams do, must read back with the independent test reader entry for entry: names, contents,
// order, methods, modes, times, CRC-32 and sizes.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

#include "fuzz/fuzz_check.h"
#include "helpers/runtime/memory_budget.h"
#include "server/exports/archive_buffer.h"
#include "server/exports/testing/zip_check.h"
#include "server/exports/zip_format.h"
#include "server/exports/zip_writer.h"

namespace {

using namespace tvk::exports;

struct Expected {
  std::string name;
  bool directory = false;
  DosDateTime modified;
  std::string data;
};

// Content bytes one input may write in all: enough for entries across the 1 MiB blocks of the
// archive buffer, little enough to keep the runs fast.
constexpr std::size_t k_content_budget = 5u << 18;
// Most contents are small; a large one comes by choice.
constexpr std::size_t k_small = 8u << 10;
constexpr std::size_t k_large = 9u << 17;

constexpr std::string_view k_name_chars = "ABCZabcz019_-.@[]+/ \\\xC3\xA4";

std::string new_name(FuzzedDataProvider& in, const std::vector<Expected>& written) {
  const int pick = in.ConsumeIntegralInRange(0, 49);
  if (pick < 5 && !written.empty()) {  // a name used before: duplicates are kept
    return written[in.ConsumeIntegralInRange<std::size_t>(0, written.size() - 1)].name;
  }
  if (pick == 5) {  // the longest name a record holds, or one byte more
    return std::string(kMaxNameLength + in.ConsumeIntegralInRange<std::size_t>(0, 1), 'n');
  }
  std::string name(in.ConsumeIntegralInRange<std::size_t>(0, 40), ' ');
  for (char& c : name) c = k_name_chars[in.ConsumeIntegralInRange<std::size_t>(0, k_name_chars.size() - 1)];
  return name;
}

// Incompressible bytes from a seed (splitmix64).
std::string noise(std::uint64_t seed, std::size_t n) {
  std::string out(n + 8, '\0');
  for (std::size_t i = 0; i < n; i += 8) {
    std::uint64_t z = (seed += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    std::memcpy(out.data() + i, &z, 8);
  }
  out.resize(n);
  return out;
}

std::string content(FuzzedDataProvider& in, std::size_t& budget) {
  enum Kind { Empty, FromInput, Repeated, Noise };
  // One content in thirty-two is a large one.
  const int pick = in.ConsumeIntegralInRange(0, 63);
  const Kind kind = pick < 8 ? Empty : pick < 24 ? FromInput : pick % 2 == 0 ? Repeated : Noise;
  const std::size_t most = std::min(budget, pick >= 62 ? k_large : k_small);
  std::string out;
  switch (kind) {
    case Empty: break;
    case FromInput:
      out = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<std::size_t>(0, std::min<std::size_t>(most, 4096)));
      break;
    case Repeated: {  // compressible: a short pattern repeated
      out = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<std::size_t>(1, 16));
      if (out.empty()) out = "z";
      const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, most);
      out.reserve(n);
      while (out.size() < n) out.append(out, 0, std::min(out.size(), n - out.size()));
      out.resize(n);
      break;
    }
    case Noise: {  // incompressible
      const std::uint64_t seed = in.ConsumeIntegral<std::uint64_t>();
      out = noise(seed, in.ConsumeIntegralInRange<std::size_t>(0, most));
      break;
    }
  }
  budget -= out.size();
  return out;
}

// Writes `data` into the open file entry in up to four parts.
bool write_in_parts(FuzzedDataProvider& in, ZipWriter& zip, std::string_view data) {
  const int parts = in.ConsumeIntegralInRange(1, 4);
  for (int i = 1; i < parts && !data.empty(); ++i) {
    const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, data.size());
    if (!zip.write(data.substr(0, n))) return false;
    data.remove_prefix(n);
  }
  return zip.write(data).has_value();
}

// After a failure of `kind`, every later call fails with it and the archive is dropped.
void check_failed_for_good(ZipWriter& zip, ArchiveResult<void> failed, ArchiveError::Kind kind) {
  tvk::fuzz::check(!failed && failed.error().kind == kind, "the writer did not refuse as it should");
  auto finished = std::move(zip).finish();
  tvk::fuzz::check(!finished && finished.error().kind == kind, "a failed archive finished");
}

void check_entry(const testing::ReadEntry& read, const Expected& e) {
  const std::string& name = e.name;
  tvk::fuzz::check(read.name == e.name, "entry order or name", read.name);
  tvk::fuzz::check(read.data == e.data, "entry content", name);
  tvk::fuzz::check(read.method == (e.directory ? 0 : 8), "entry method", name);
  tvk::fuzz::check(read.external_attributes == (e.directory ? kDirectoryMode : kFileMode) << 16, "entry mode", name);
  tvk::fuzz::check(read.time == e.modified.time && read.date == e.modified.date, "entry time", name);
  const auto crc = crc32_z(0, reinterpret_cast<const Bytef*>(e.data.data()), e.data.size());
  tvk::fuzz::check(read.crc32 == crc, "entry CRC-32", name);
  tvk::fuzz::check(read.uncompressed_size == e.data.size(), "entry size", name);
  if (e.directory) tvk::fuzz::check(read.compressed_size == 0, "directory with data", name);
  tvk::fuzz::check(
      read.made_by == kVersionMadeBy && read.version_needed == 20 && read.flags == 0 && read.central_extra_length == 0,
      "entry record fields", name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  ZipWriter zip(tvk::runtime::unbounded_budget());
  std::vector<Expected> written;
  std::size_t budget = k_content_budget;
  bool file_open = false;
  const int steps = in.ConsumeIntegralInRange(0, 48);
  for (int step = 0; step < steps && in.remaining_bytes() > 0; ++step) {
    const int op = in.ConsumeIntegralInRange(0, 4);
    if (op == 0) {  // more data for the file started last, or data with no file open
      std::string more = content(in, budget);
      if (!file_open) {
        check_failed_for_good(zip, zip.write(more), ArchiveError::Kind::NoOpenFile);
        return 0;
      }
      tvk::fuzz::check(write_in_parts(in, zip, more), "write refused");
      written.back().data += more;
      continue;
    }
    Expected e;
    e.name = new_name(in, written);
    e.directory = op == 1;
    e.modified = {in.ConsumeIntegral<std::uint16_t>(), in.ConsumeIntegral<std::uint16_t>()};
    auto started = e.directory ? zip.add_directory(e.name, e.modified) : zip.start_file(e.name, e.modified);
    if (e.name.size() > kMaxNameLength) {
      check_failed_for_good(zip, std::move(started), ArchiveError::Kind::NameTooLong);
      return 0;
    }
    tvk::fuzz::check(started.has_value(), "entry refused", e.name);
    file_open = !e.directory;
    if (file_open) {
      e.data = content(in, budget);
      tvk::fuzz::check(write_in_parts(in, zip, e.data), "write refused", e.name);
    }
    written.push_back(std::move(e));
  }

  auto finished = std::move(zip).finish();
  tvk::fuzz::check(finished.has_value(), "archive not finished");
  const std::uint64_t length = finished->size();
  ArchivePieces pieces(std::move(*finished));
  tvk::fuzz::check(pieces.count() == piece_count(length), "piece count");
  std::string bytes;
  bytes.reserve(length);
  while (!pieces.done()) {
    std::string piece = pieces.next();
    tvk::fuzz::check(pieces.done() ? !piece.empty() && piece.size() <= ZIP_CHUNK_SIZE : piece.size() == ZIP_CHUNK_SIZE,
                     "piece size");
    bytes += piece;
  }
  tvk::fuzz::check(bytes.size() == length, "pieces do not add up to the archive");

  testing::ReadArchive read;
  try {
    read = testing::read_zip(bytes);
  } catch (const std::exception& e) {
    tvk::fuzz::check(false, "archive unreadable", e.what());
  }
  tvk::fuzz::check(!read.zip64_end, "ZIP64 end records in a small archive");
  tvk::fuzz::check(read.entries.size() == written.size(), "entry count");
  for (std::size_t i = 0; i < written.size(); ++i) check_entry(read.entries[i], written[i]);
  return 0;
}
