#pragma once
// W3C Trace Context: the remote parent of a span as a client sends it in the `traceparent` and
// `tracestate` request headers.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tvk::log {

using TraceId = std::array<std::uint8_t, 16>;
using SpanId = std::array<std::uint8_t, 8>;

struct TraceContext {
  TraceId trace_id{};
  SpanId span_id{};
  std::uint8_t flags = 0;  // only the sampled bit (bit 0) is kept
  bool remote = true;
  std::vector<std::pair<std::string, std::string>> trace_state;  // members in header order
};

// Parses a `traceparent` value; nothing when it is not a valid trace parent (also all-zero ids).
std::optional<TraceContext> parse_traceparent(std::string_view value);

// Parses a `tracestate` value into its members; nothing when it does not parse.
std::optional<std::vector<std::pair<std::string, std::string>>> parse_tracestate(std::string_view value);

// 32 (or 16) lower-case hexadecimal digits.
std::string to_hex(const TraceId& id);
std::string to_hex(const SpanId& id);

}  // namespace tvk::log
