// The filter document of ListBoreholesByFilter, GetBoreholeCount and ListBoreholesOnLineString.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/filter.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto filter = tvk::parse_filter_json(text);
  if (!filter) {
    tvk::fuzz::check(tvk::fuzz::reads_as_own_wording(filter.error().message), "filter fault wording",
                     filter.error().message);
    return 0;
  }
  // Reading is deterministic: the same text gives the same tree.
  auto again = tvk::parse_filter_json(text);
  tvk::fuzz::check(again && *again == *filter, "filter read twice differs");
  return 0;
}
