#pragma once
// The sampler that decides, when a span starts, whether it is recorded and exported.

#include <optional>

#include "helpers/telemetry/span_data.h"

namespace tvk::telemetry {

struct Sampler {
  enum class Kind : std::uint8_t { AlwaysOn, AlwaysOff, TraceIdRatio };
  Kind root = Kind::AlwaysOn;  // the decision for a span without a parent
  double ratio = 1.0;          // for TraceIdRatio, within [0, 1]
  bool parent_based = true;    // with a parent: follow the parent's sampled flag

  // OTEL_TRACES_SAMPLER and OTEL_TRACES_SAMPLER_ARG; an unknown or unset sampler is parent-based
  // always-on, a missing or unreadable ratio is 1.
  static Sampler from_env();

  bool should_sample(const SpanContext* parent, const TraceId& trace_id) const;
};

}  // namespace tvk::telemetry
