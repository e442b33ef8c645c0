// The metadata documents of boreholes, layers and layer lithologies, as JSON text and in
// PostgreSQL's binary jsonb form.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/metadata.h"
#include "fuzz/fuzz_check.h"

namespace {

template <class Category>
void read_as(std::string_view text, bool as_jsonb) {
  if (as_jsonb) {
    auto entries = tvk::read_metadata_document<Category>(text);
    if (!entries)
      tvk::fuzz::check(tvk::fuzz::reads_as_own_wording(entries.error().message), "jsonb fault wording",
                       entries.error().message);
    return;
  }
  auto entries = tvk::read_metadata_json<Category>(text);
  if (!entries) {
    tvk::fuzz::check(tvk::fuzz::reads_as_own_wording(entries.error().message), "metadata fault wording",
                     entries.error().message);
    return;
  }
  auto again = tvk::read_metadata_json<Category>(text);
  tvk::fuzz::check(again && again->entries == entries->entries && again->invalid == entries->invalid,
                   "metadata read twice differs");
}

}  // namespace

// The first byte picks the category and the form; the rest is the document.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bool as_jsonb = (data[0] & 4) != 0;
  switch (data[0] % 3) {
    case 0: read_as<tvk::BoreholeMetadataCategory>(text, as_jsonb); break;
    case 1: read_as<tvk::LayerMetadataCategory>(text, as_jsonb); break;
    default: read_as<tvk::LayerLithologyMetadataCategory>(text, as_jsonb); break;
  }
  return 0;
}
