#pragma once
// Random trace and span identifiers.

#include "helpers/telemetry/span_data.h"

namespace tvk::telemetry {

// Never returns the invalid (all-zero) identifier. Safe on every thread: each thread draws
// from its own generator.
TraceId new_trace_id();
SpanId new_span_id();

}  // namespace tvk::telemetry
