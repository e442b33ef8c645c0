/*
 * Hands RequestTrace fixed offsets from one start time and compares the captured events, rendered
 * as text, with the expected ones, order included. The fractions of a millisecond in the offsets
 * show that latencies are cut, not rounded.
 */
#include "server/serving/request_trace.h"

#include <gtest/gtest.h>

namespace tvk::serving {
namespace {

using namespace std::chrono_literals;
using Clock = RequestTrace::Clock;

// Event texts as "message field=value ...", in order.
std::vector<std::string> texts(const log::ScopedCapture& capture) {
  std::vector<std::string> out;
  for (const auto& e : capture.events_of(kRequestTraceTarget)) {
    std::string t = std::string(log::level_name(e.level)) + " " + e.message;
    for (const auto& f : e.fields) {
      t += " " + f.name + "=";
      if (auto* d = std::get_if<log::Display>(&f.value)) t += d->text;
      // A value of another type would leave nothing after the '=', and the comparison would show
      // it.
      if (auto* i = std::get_if<std::int64_t>(&f.value)) t += std::to_string(*i);
    }
    // Checks on the way that the event was logged inside the call's span and no other.
    EXPECT_EQ(e.spans, std::vector<std::string>{"request"});
    out.push_back(t);
  }
  return out;
}

TEST(RequestTrace, EventsOfOneCall) {
  const auto t0 = Clock::now();
  struct Case {
    const char* what;
    std::optional<int> head_status;                // trailers-only when set
    // The inner optional is the status handed to finished(). An `std::optional<int>()` in a case
    // fills the outer one, so finished() is called, without a status.
    std::optional<std::optional<int>> end_status;  // nothing: no finished() call
    std::vector<std::string> events;
  };
  // Where the head has a status, finished() must add nothing: "status alone" shows its failure
  // once, with the 12 ms since the start, and no "end of stream".
  const Case cases[] = {
      {"stream ending OK",
       std::nullopt,
       std::optional<int>(0),
       {"DEBUG finished processing request latency=12 ms", "DEBUG end of stream stream_duration=30 ms status=0"}},
      {"stream ending with INTERNAL",
       std::nullopt,
       std::optional<int>(13),
       {"DEBUG finished processing request latency=12 ms", "ERROR response failed classification=Code: 13 latency=5 ms",
        "DEBUG end of stream stream_duration=30 ms status=13"}},
      {"status alone",
       3,
       std::optional<int>(3),
       {"DEBUG finished processing request latency=12 ms status=3",
        "ERROR response failed classification=Code: 3 latency=12 ms"}},
      {"unary OK", 0, std::optional<int>(0), {"DEBUG finished processing request latency=12 ms status=0"}},
      {"cut off after the head",
       std::nullopt,
       std::optional<int>(),
       {"DEBUG finished processing request latency=12 ms"}},
  };
  for (const auto& c : cases) {
    // New for each case, so that events of the case before don't count.
    log::ScopedCapture capture;
    RequestTrace trace(log::Span::open(log::Level::Info, "t", "request"), t0);
    trace.response_head(t0 + 12ms + 900us, c.head_status);
    // From the head at 12.9 ms to the end at 42.999 ms are 30.099 ms, logged as 30 ms; from the
    // last frame at 37.1 ms they are 5.899 ms, logged as 5 ms.
    if (c.end_status) trace.finished(t0 + 42ms + 999us, t0 + 37ms + 100us, *c.end_status, c.head_status.has_value());
    EXPECT_EQ(texts(capture), c.events) << c.what;
  }
  // Cut off before the head (deadline): nothing at all.
  log::ScopedCapture capture;
  RequestTrace trace(log::Span::open(log::Level::Info, "t", "request"), t0);
  // With no response_head() before it, finished() returns before it logs.
  trace.finished(t0 + 1ms, t0, std::nullopt, false);
  EXPECT_TRUE(texts(capture).empty());
}

}  // namespace
}  // namespace tvk::serving
