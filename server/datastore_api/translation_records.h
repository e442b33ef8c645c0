#pragma once
// The records of the translation and classification operations, field for field the reply
// messages the handlers send.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tvk::datastore {

// Translation key -> its text in the chosen language.
using TranslationMap = std::map<std::string, std::string>;

struct BoreholeTranslation {
  std::string borehole_id;
  std::optional<std::string> long_name;
  std::optional<std::string> short_name;
  TranslationMap metadata_translations;
};

struct LithologyPartTranslation {
  std::int32_t rank = 0;
  std::optional<std::string> percentage;  // the share written for the request's locale
  TranslationMap metadata_translations;
};

struct LayerTranslation {
  std::string layer_id;
  std::vector<LithologyPartTranslation> lithologies;  // ascending rank
  TranslationMap metadata_translations;
};

// A stratigraphic unit or lithology with its names in the chosen language.
struct ClassificationEntry {
  std::string key;
  std::optional<std::string> short_name;
  std::optional<std::string> long_name;
};

}  // namespace tvk::datastore
