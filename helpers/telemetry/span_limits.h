#pragma once
// Upper bounds on what one span carries; what exceeds them is dropped and counted.

#include <cstdint>

#include "helpers/telemetry/span_data.h"

namespace tvk::telemetry {

struct SpanLimits {
  std::uint32_t attributes = 128;
  std::uint32_t events = 128;
  std::uint32_t links = 128;
  std::uint32_t attributes_per_event = 128;
  std::uint32_t attributes_per_link = 128;

  // OTEL_SPAN_ATTRIBUTE_COUNT_LIMIT, OTEL_SPAN_EVENT_COUNT_LIMIT, OTEL_SPAN_LINK_COUNT_LIMIT.
  static SpanLimits from_env();

  // Cuts the span's lists to the limits, adding what it cut to the dropped counts.
  void apply(SpanData& span) const;
};

}  // namespace tvk::telemetry
