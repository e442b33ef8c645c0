#pragma once
// Turning the telemetry option into a tracing pipeline: an OTLP collector ("otlp://host:port")
// or a directory of JSON trace files ("file://dir").

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "core/error.h"
#include "helpers/telemetry/tracer.h"

namespace tvk::telemetry {

// Nothing (a null tracer) when the value is absent, or, after writing "Incompatible opentelemetry
// setup: " and the value to `err`, when it names no pipeline. An error stops start-up: "Can build
// exporter: …", "Failed to spawn thread: …", or a failed write to `err`.
Result<std::shared_ptr<Tracer>> setup_tracer(const std::optional<std::string>& value, const std::string& service_name,
                                             std::FILE* err = stderr);

}  // namespace tvk::telemetry
