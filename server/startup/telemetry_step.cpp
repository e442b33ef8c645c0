#include "server/startup/telemetry_step.h"

#include <cstdio>

namespace tvk::server {

Result<std::shared_ptr<log::Layer>> setup_telemetry(const std::optional<std::string>& value,
                                                    std::string_view /*service_name*/) {
  if (!value) return std::shared_ptr<log::Layer>();
  if (value->size() < 7 || !(value->starts_with("otlp://") || value->starts_with("file://"))) {
    const std::string text = "Incompatible opentelemetry setup: " + *value;
    if (std::fwrite(text.data(), 1, text.size(), stderr) != text.size() || std::fflush(stderr) != 0)
      return unexpected(Error::make("failed printing to stderr"));
    return std::shared_ptr<log::Layer>();
  }
  // The OTLP and trace-file exporters plug in here; until they exist no spans are exported.
  return std::shared_ptr<log::Layer>();
}

}  // namespace tvk::server
