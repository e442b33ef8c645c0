/*
 * Builds the attribute list that names this process in exports, where a key that is set again
 * replaces its earlier value, so later sources win over earlier ones and no key appears twice.
 */
#include "helpers/telemetry/resource.h"

#include <algorithm>

#include "helpers/telemetry/env.h"

#ifndef TVK_TELEMETRY_VERSION
#define TVK_TELEMETRY_VERSION "0"
#endif

namespace tvk::telemetry {

namespace {

void set(Attributes& attrs, std::string key, std::string value) {
  auto it = std::find_if(attrs.begin(), attrs.end(), [&](const Attribute& a) { return a.key == key; });
  if (it != attrs.end())
    it->value = std::move(value);
  else
    attrs.push_back(Attribute{std::move(key), std::move(value)});
}

}  // namespace

Resource make_resource(const std::string& service_name) {
  Resource r;
  set(r.attributes, "service.name", service_name);
  set(r.attributes, "telemetry.sdk.name", "tvk_telemetry");
  set(r.attributes, "telemetry.sdk.language", "cpp");
  set(r.attributes, "telemetry.sdk.version", TVK_TELEMETRY_VERSION);
  if (auto text = env("OTEL_RESOURCE_ATTRIBUTES"))
    for (auto& [key, value] : parse_key_value_list(*text)) set(r.attributes, key, value);
  set(r.attributes, "service.name", service_name);
  return r;
}

}  // namespace tvk::telemetry
