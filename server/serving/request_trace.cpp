/*
 * Logs a call's events from two reports, response_head() first and finished() after it, each with
 * the call's span entered so that the events fall inside it. The time of the head is kept in
 * between: it starts the stream duration, and its absence tells finished() that there was no head.
 */
#include "server/serving/request_trace.h"

namespace tvk::serving {
namespace {

using log::Level;

log::Field latency_field(std::string name, std::chrono::nanoseconds d) {
  return {std::move(name), log::Display{format_latency(d)}};
}

void response_failed(int code, std::chrono::nanoseconds latency) {
  log::event(Level::Error, kRequestTraceTarget, "response failed",
             {{"classification", log::Display{"Code: " + std::to_string(code)}}, latency_field("latency", latency)});
}

}  // namespace

std::string format_latency(std::chrono::nanoseconds duration) {
  // The cast truncates: 12.9 ms reads "12 ms" and 900 us "0 ms".
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()) + " ms";
}

void RequestTrace::response_head(Clock::time_point at, std::optional<int> status) {
  auto entered = span_.enter();
  head_at_ = at;
  log::Fields fields{latency_field("latency", at - started_)};
  if (status) fields.push_back({"status", std::int64_t{*status}});
  log::event(Level::Debug, kRequestTraceTarget, "finished processing request", std::move(fields));
  if (status && *status != 0) response_failed(*status, at - started_);
}

void RequestTrace::finished(Clock::time_point at, Clock::time_point last_frame, std::optional<int> status,
                            bool trailers_only) {
  // A call cut off before its head or its trailers (deadline, cancel) logs nothing more; one whose
  // head carried the status was classified there.
  if (!head_at_ || trailers_only || !status) return;
  auto entered = span_.enter();
  // Measured from the frame before the end, unlike a failure in the head, which is measured from
  // the start of the call.
  if (*status != 0) response_failed(*status, at - last_frame);
  log::event(Level::Debug, kRequestTraceTarget, "end of stream",
             {latency_field("stream_duration", at - *head_at_), {"status", std::int64_t{*status}}});
}

}  // namespace tvk::serving
