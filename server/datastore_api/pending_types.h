#pragma once
// Records of the datastore operations that later work serves (translations, classification data,
// textures, logs, exports). They are declared so that the interface has all its operations; their
// fields arrive with the work that fills them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/datastore_api/export_records.h"
#include "server/datastore_api/log_records.h"
#include "server/datastore_api/translation_records.h"

namespace tvk::datastore {

struct LithologyTexture {
  std::string key;
  std::optional<std::string> color;
  std::optional<std::string> texture;
};

}  // namespace tvk::datastore
