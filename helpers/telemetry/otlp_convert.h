#pragma once
// Finished spans as an OTLP trace export request.

#include <span>

#include "helpers/telemetry/resource.h"
#include "helpers/telemetry/span_data.h"
#include "opentelemetry/proto/collector/trace/v1/trace_service.pb.h"

namespace tvk::telemetry {

// Fills an empty request: one resource, one scope entry per instrumentation scope (in order of
// first appearance), the spans in batch order.
void fill_export_request(opentelemetry::proto::collector::trace::v1::ExportTraceServiceRequest& request,
                         const Resource& resource, std::span<const SpanData> batch);

}  // namespace tvk::telemetry
