#pragma once
// The data of one finished span as the exporters see it, with the identifiers that tie spans
// into traces.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "helpers/log/trace_context.h"

namespace tvk::telemetry {

// The identifiers of the log's trace context, so a remote parent passes through unchanged.
using TraceId = log::TraceId;
using SpanId = log::SpanId;

// Lower-case hexadecimal, two digits a byte (32 for a trace id, 16 for a span id).
using log::to_hex;
// Reads exactly 32 (16) hexadecimal digits; false on anything else.
bool parse_hex(std::string_view text, TraceId& out);
bool parse_hex(std::string_view text, SpanId& out);
// An identifier of all zeros is the invalid one.
bool is_valid(const TraceId& id);
bool is_valid(const SpanId& id);

inline constexpr std::uint8_t kSampledFlag = 0x01;

// The identity of a span as it travels to its children and, for a remote parent, across processes.
struct SpanContext {
  TraceId trace_id{};
  SpanId span_id{};
  std::uint8_t trace_flags = 0;
  bool remote = false;
  std::string trace_state;

  bool is_valid() const { return telemetry::is_valid(trace_id) && telemetry::is_valid(span_id); }
  bool sampled() const { return (trace_flags & kSampledFlag) != 0; }
};

using AttributeValue = std::variant<bool, std::int64_t, double, std::string>;

struct Attribute {
  std::string key;
  AttributeValue value;
};
using Attributes = std::vector<Attribute>;

enum class SpanKind : std::uint8_t { Internal, Server, Client, Producer, Consumer };
enum class StatusCode : std::uint8_t { Unset, Ok, Error };

struct Status {
  StatusCode code = StatusCode::Unset;
  std::string message;
};

using Clock = std::chrono::system_clock;

struct SpanEvent {
  std::string name;
  Clock::time_point time;
  Attributes attributes;
  std::uint32_t dropped_attributes = 0;
};

struct SpanLink {
  SpanContext context;
  Attributes attributes;
  std::uint32_t dropped_attributes = 0;
};

struct InstrumentationScope {
  std::string name;
  std::string version;
};

struct SpanData {
  SpanContext context;
  SpanId parent_span_id{};  // all zeros for a root span
  bool parent_remote = false;
  std::string name;
  SpanKind kind = SpanKind::Internal;
  Status status;
  Clock::time_point start;
  Clock::time_point end;
  Attributes attributes;
  std::uint32_t dropped_attributes = 0;
  std::vector<SpanEvent> events;
  std::uint32_t dropped_events = 0;
  std::vector<SpanLink> links;
  std::uint32_t dropped_links = 0;
  // Shared by all spans of one tracer.
  std::shared_ptr<const InstrumentationScope> scope;

  bool has_parent() const { return is_valid(parent_span_id); }
};

}  // namespace tvk::telemetry
