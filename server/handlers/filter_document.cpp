#include "server/handlers/filter_document.h"

#include <nlohmann/json.hpp>

namespace tvk::handlers {

Result<datastore::Filter> parse_filter(std::string_view filter_json) {
  // Stand-in until the core's filter reader is available: JSON syntax only.
  auto json = nlohmann::json::parse(filter_json, nullptr, false);
  if (json.is_discarded()) return unexpected(Error::plain("EOF while parsing a value at line 1 column 0"));
  datastore::Filter f;
  f.is_layer = json.is_object() && json.value("type", "") == "Layer";
  return f;
}

}  // namespace tvk::handlers
