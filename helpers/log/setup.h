#pragma once
// Composes and installs the process-wide subscriber: the console layer (only when TVK_LOG holds
// a valid filter) and the telemetry layer, if any (filtered by the same filter, or at INFO when
// TVK_LOG is unset or invalid).

#include <memory>
#include <optional>

#include "core/error.h"
#include "helpers/log/filter.h"
#include "helpers/log/subscriber.h"

namespace tvk::log {

inline constexpr const char* kFilterVariable = "TVK_LOG";

// The layers for a filter text (nothing: the variable is unset) and a telemetry layer.
std::vector<std::shared_ptr<Layer>> compose_layers(const std::optional<std::string>& filter_text,
                                                   std::shared_ptr<Layer> telemetry, bool colour);

// Reads TVK_LOG and NO_COLOR, composes the layers and installs them once for the process.
Result<void> install_log_subscriber(std::shared_ptr<Layer> telemetry);

}  // namespace tvk::log
