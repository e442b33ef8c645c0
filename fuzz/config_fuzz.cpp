// The TOML configuration file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "server/startup/config.h"

// Parses arbitrary bytes as configuration text; an accepted text passes as it is, while a refused
// one must carry a non-empty error message.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = tvk::startup::parse_config(text);
  if (!config) tvk::fuzz::check(!config.error().message.empty(), "configuration fault without a report");
  return 0;
}
