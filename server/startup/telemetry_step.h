#pragma once
// The telemetry step of start-up: turns the -t value into the layer that exports spans.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "helpers/log/subscriber.h"

namespace tvk::startup {

inline constexpr std::string_view kServiceName = "TVK-BOREHOLE-SERVER";

// Nothing for an absent value. A value that names no pipeline is reported on stderr
// ("Incompatible opentelemetry setup: " and the value, no line break) and gives nothing.
// An error's message is the stop message.
Result<std::shared_ptr<log::Layer>> setup_telemetry(const std::optional<std::string>& value,
                                                    std::string_view service_name);

}  // namespace tvk::startup
