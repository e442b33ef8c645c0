/*
 * Checks the framing of a stored metadata document, first the version byte and then the JSON text,
 * and reports each failure as an error value.
 */
#include "server/db_datastore/metadata_decoding.h"

#include <nlohmann/json.hpp>

namespace tvk::datastore {

template <class Category>
Result<MetadataList<Category>> decode_metadata(std::optional<std::string_view> raw) {
  if (!raw) return MetadataList<Category>{};
  // Must come before the version check, which reads the first byte.
  if (raw->empty()) return unexpected(Error::make("Received an empty response from the server"));
  if ((*raw)[0] != '\1') return unexpected(Error::make("Unsupported JSONB encoding version"));
  // With exceptions switched off, bad JSON gives a discarded value, tested next.
  auto json = nlohmann::json::parse(raw->substr(1), nullptr, false);
  if (json.is_discarded()) return unexpected(Error::make("invalid JSON in metadata column"));
  // The entries themselves are read by the core's document reader once it is available.
  return MetadataList<Category>(std::vector<MetadataEntry<Category>>{});
}

// The template's body is visible only here, so each category used elsewhere needs its
// instantiation in this list.
template Result<MetadataList<BoreholeMetadataCategory>> decode_metadata(std::optional<std::string_view>);
template Result<MetadataList<LayerMetadataCategory>> decode_metadata(std::optional<std::string_view>);
template Result<MetadataList<LayerLithologyMetadataCategory>> decode_metadata(std::optional<std::string_view>);

}  // namespace tvk::datastore
