#include "server/startup/reply_memory_limit.h"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <limits>

namespace tvk::startup {
namespace {

// Decimal digits alone: no sign, no space, nothing after them (from_chars takes no sign for an
// unsigned type).
std::optional<std::size_t> digits_value(std::string_view text) {
  std::size_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

std::optional<std::size_t> read_limit_file(const char* path) {
  std::ifstream in(path);
  std::string text;
  if (!(in >> text)) return std::nullopt;
  return digits_value(text);  // "max" (no limit) is no number
}

}  // namespace

std::size_t usable_memory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  std::size_t physical =
      pages > 0 && page > 0 ? static_cast<std::size_t>(pages) * static_cast<std::size_t>(page) : std::size_t{8} << 30;
  for (const char* path : {"/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory/memory.limit_in_bytes"}) {
    // v1 reports "no limit" as a huge number, which the comparison leaves out.
    if (auto limit = read_limit_file(path); limit && *limit > 0 && *limit < physical) return *limit;
  }
  return physical;
}

Result<std::size_t, std::string> reply_memory_limit(const std::optional<std::string>& value) {
  if (!value) return usable_memory() / 8;
  const std::string name = kReplyMemoryLimitVariable;
  auto invalid = [&] {
    return unexpected("\"" + name + "\" must be a number of bytes, optionally followed by K, M or G, value: " + *value);
  };
  std::string_view text = *value;
  std::size_t shift = 0;
  if (!text.empty()) {
    switch (text.back()) {
      case 'K': shift = 10; break;
      case 'M': shift = 20; break;
      case 'G': shift = 30; break;
      default: break;
    }
    if (shift != 0) text.remove_suffix(1);
  }
  auto digits = digits_value(text);
  if (!digits || *digits > (std::numeric_limits<std::size_t>::max() >> shift)) return invalid();
  const std::size_t n = *digits << shift;
  if (n == 0) return unexpected("\"" + name + "\" cannot be set to 0");
  return n;
}

}  // namespace tvk::startup
