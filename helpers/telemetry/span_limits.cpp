/*
 * Reads the span limits from the environment and trims a span's lists to them, keeping the first
 * entries and adding the number removed to the counts already there.
 */
#include "helpers/telemetry/span_limits.h"

#include <limits>

#include "helpers/telemetry/env.h"

namespace tvk::telemetry {

namespace {

std::uint32_t limit_from_env(const char* name, std::uint32_t fallback) {
  auto v = env_unsigned(name);
  if (!v) return fallback;
  // Saturates instead of wrapping: 4294967296 would otherwise turn into a limit of 0.
  return *v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                        : static_cast<std::uint32_t>(*v);
}

template <class T>
void cut(std::vector<T>& items, std::uint32_t limit, std::uint32_t& dropped) {
  if (items.size() <= limit) return;
  // With 130 items and a limit of 128, the last two go and `dropped` grows by 2.
  dropped += static_cast<std::uint32_t>(items.size() - limit);
  items.resize(limit);
}

}  // namespace

SpanLimits SpanLimits::from_env() {
  SpanLimits l;
  l.attributes = limit_from_env("OTEL_SPAN_ATTRIBUTE_COUNT_LIMIT", l.attributes);
  l.events = limit_from_env("OTEL_SPAN_EVENT_COUNT_LIMIT", l.events);
  l.links = limit_from_env("OTEL_SPAN_LINK_COUNT_LIMIT", l.links);
  return l;
}

void SpanLimits::apply(SpanData& span) const {
  cut(span.attributes, attributes, span.dropped_attributes);
  cut(span.events, events, span.dropped_events);
  cut(span.links, links, span.dropped_links);
  // Runs after the events and links themselves are cut, so attributes of removed entries are not
  // counted anywhere.
  for (auto& e : span.events) cut(e.attributes, attributes_per_event, e.dropped_attributes);
  for (auto& l : span.links) cut(l.attributes, attributes_per_link, l.dropped_attributes);
}

}  // namespace tvk::telemetry
