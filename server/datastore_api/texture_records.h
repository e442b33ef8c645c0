#pragma once
// The record of GetLithologyTextures: a lithology's key, its colour and its texture file's text.

#include <optional>
#include <string>

namespace tvk::datastore {

struct LithologyTexture {
  std::string key;
  std::optional<std::string> color;
  std::optional<std::string> texture;
};

}  // namespace tvk::datastore
