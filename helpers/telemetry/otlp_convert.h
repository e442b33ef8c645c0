#pragma once
// Finished spans as an OTLP trace export request.

#include <cstddef>
#include <limits>
#include <span>

#include "helpers/telemetry/resource.h"
#include "helpers/telemetry/span_data.h"
#include "opentelemetry/proto/collector/trace/v1/trace_service.pb.h"

namespace tvk::telemetry {

struct FilledRequest {
  std::size_t taken = 0;     // of the batch's first spans: put into the request or left out
  std::size_t left_out = 0;  // of those: spans that alone make a request larger than the bound
};

// Fills an empty request: one resource, one scope entry per instrumentation scope (in order of
// first appearance), the batch's first spans in batch order, as many as keep the encoded request
// within `max_bytes`.
FilledRequest fill_export_request(opentelemetry::proto::collector::trace::v1::ExportTraceServiceRequest& request,
                                  const Resource& resource, std::span<const SpanData> batch,
                                  std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

}  // namespace tvk::telemetry
