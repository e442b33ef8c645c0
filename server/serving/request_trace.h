#pragma once
// The request-tracing layer's events for one call, inside its span `request`:
// "finished processing request" when the response head is ready, "response failed" for a gRPC
// status other than OK, "end of stream" when the reply stream ends with trailers.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "helpers/log/log.h"
#include "server/dispatch/call_observer.h"

namespace tvk::serving {

inline constexpr std::string_view kRequestTraceTarget = dispatch::serving_log_target;

// Whole milliseconds, a blank and "ms" (fractions dropped).
std::string format_latency(std::chrono::nanoseconds duration);

class RequestTrace {
 public:
  using Clock = std::chrono::steady_clock;
  RequestTrace(log::Span span, Clock::time_point started) : span_(std::move(span)), started_(started) {}

  const log::Span& span() const { return span_; }

  // `status`: the gRPC status when it travels with the head (trailers-only answer).
  void response_head(Clock::time_point at, std::optional<int> status);
  // `status`: the trailers' gRPC status; nothing when the call ended without trailers (cut off).
  // `last_frame`: when the frame before the end went out.
  void finished(Clock::time_point at, Clock::time_point last_frame, std::optional<int> status, bool trailers_only);

 private:
  log::Span span_;
  Clock::time_point started_;
  std::optional<Clock::time_point> head_at_;
};

}  // namespace tvk::serving
