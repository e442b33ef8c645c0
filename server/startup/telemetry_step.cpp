/*
 * Hands the value and the service name to the telemetry helper, copying the name into a string for
 * it.
 */
#include "server/startup/telemetry_step.h"

#include "helpers/telemetry/log_bridge.h"

namespace tvk::startup {

Result<std::shared_ptr<log::Layer>> setup_telemetry(const std::optional<std::string>& value,
                                                    std::string_view service_name) {
  return telemetry::setup_telemetry(value, std::string(service_name));
}

}  // namespace tvk::startup
