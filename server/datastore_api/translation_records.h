#pragma once
// The records of the translation and classification operations, field for field the reply
// messages the handlers send.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/memory_size.h"

namespace tvk::datastore {

// Translation key -> its text in the chosen language.
using TranslationMap = std::map<std::string, std::string>;

struct BoreholeTranslation {
  std::string borehole_id;
  std::optional<std::string> long_name;
  std::optional<std::string> short_name;
  TranslationMap metadata_translations;
};
inline std::size_t heap_bytes(const BoreholeTranslation& t) {
  return heap_bytes_of(t.borehole_id, t.long_name, t.short_name, t.metadata_translations);
}

struct LithologyPartTranslation {
  std::int32_t rank = 0;
  std::optional<std::string> percentage;  // the share written for the request's locale
  TranslationMap metadata_translations;
};
inline std::size_t heap_bytes(const LithologyPartTranslation& t) {
  return heap_bytes_of(t.percentage, t.metadata_translations);
}

struct LayerTranslation {
  std::string layer_id;
  std::vector<LithologyPartTranslation> lithologies;  // ascending rank
  TranslationMap metadata_translations;
};
inline std::size_t heap_bytes(const LayerTranslation& t) {
  return heap_bytes_of(t.layer_id, t.lithologies, t.metadata_translations);
}

// A stratigraphic unit or lithology with its names in the chosen language.
struct ClassificationEntry {
  std::string key;
  std::optional<std::string> short_name;
  std::optional<std::string> long_name;
};
inline std::size_t heap_bytes(const ClassificationEntry& e) { return heap_bytes_of(e.key, e.short_name, e.long_name); }

}  // namespace tvk::datastore
