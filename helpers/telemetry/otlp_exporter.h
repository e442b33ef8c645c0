#pragma once
// Sends batches to an OTLP collector: the trace service's Export call over gRPC on plain HTTP/2.

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "helpers/telemetry/resource.h"
#include "helpers/telemetry/span_exporter.h"

namespace tvk::telemetry {

// The largest request the exporter sends: gRPC's default receive limit, which an OTLP collector
// keeps unless told otherwise. A larger batch goes out in several requests.
inline constexpr std::size_t kMaxOtlpRequestBytes = std::size_t{4} << 20;

struct OtlpExporterConfig {
  std::string endpoint;  // "http://host:port"
  std::chrono::milliseconds timeout{10000};
  std::vector<std::pair<std::string, std::string>> headers;

  // The endpoint as given (the endpoint variables never override it), with
  // OTEL_EXPORTER_OTLP_TRACES_TIMEOUT / OTEL_EXPORTER_OTLP_TIMEOUT and
  // OTEL_EXPORTER_OTLP_TRACES_HEADERS / OTEL_EXPORTER_OTLP_HEADERS. Fails when a compression
  // variable is set: this exporter sends uncompressed requests only.
  static Result<OtlpExporterConfig> from_env(std::string endpoint);
};

// The gRPC target of an "http://host[:port][/path]" endpoint ("host:port", port 80 when none is
// given); fails for anything else.
Result<std::string> grpc_target(const std::string& endpoint);

// Does not connect: the channel connects on the first export and reconnects as needed.
Result<std::unique_ptr<SpanExporter>> make_otlp_exporter(const OtlpExporterConfig& config, Resource resource);

}  // namespace tvk::telemetry
