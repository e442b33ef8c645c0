#pragma once
// The core document types the datastore hands on: the borehole filter and the decoded metadata
// entries. Kept in this one header so that the datastore names them in one place.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tvk::datastore {

// Stand-ins until the core's filter and metadata documents are available.
struct Filter {
  bool is_layer = false;
};

enum class BoreholeMetadataCategory : std::uint8_t { Metadata = 0, MasterData = 1 };
enum class LayerMetadataCategory : std::uint8_t { Metadata = 0, Stratigraphy = 1, Lithology = 2 };
enum class LayerLithologyMetadataCategory : std::uint8_t { Metadata = 0 };

template <class Category>
struct MetadataEntry {
  std::string label;
  std::vector<Category> positions;
};

template <class Category>
using MetadataList = std::optional<std::vector<MetadataEntry<Category>>>;

}  // namespace tvk::datastore

namespace tvk::datastore {

// Stand-in for the parsed Unicode language identifier until the core's parser is available.
struct LanguageId {
  std::string language;
  std::optional<std::string> script;
  std::optional<std::string> region;
  std::vector<std::string> variants;
  std::vector<std::string> extensions;
  std::string to_string() const {
    std::string out = language;
    if (script) out += "-" + *script;
    if (region) out += "-" + *region;
    for (const auto& v : variants) out += "-" + v;
    return out;
  }
};

}  // namespace tvk::datastore
