/*
 * Checks how a URI is reduced to its path and which fields and remote parent a request span gets
 * from good, partial and malformed trace headers. The spans are built by the real function and
 * inspected through their shared data, with a capture standing in for an installed subscriber.
 */
#include "helpers/log/request_span.h"

#include <gtest/gtest.h>

#include "helpers/log/subscriber.h"

namespace tvk::log {
namespace {

std::string field(const Span& span, std::string_view name) {
  std::lock_guard lock(span.data()->mutex);
  for (const auto& f : span.data()->fields) {
    if (f.name != name) continue;
    if (auto* d = std::get_if<Display>(&f.value)) return d->text;
    if (auto* s = std::get_if<std::string>(&f.value)) return "\"" + *s + "\"";
  }
  return "<none>";
}

TEST(UriPath, TakesThePathBeforeTheQuery) {
  EXPECT_EQ(uri_path("https://h:1/tvk_borehole.BoreholeService/ListBoreholes"),
            "/tvk_borehole.BoreholeService/ListBoreholes");
  EXPECT_EQ(uri_path("https://h:1/a/b?x=1"), "/a/b");
  EXPECT_EQ(uri_path("https://h:1"), "/");
  EXPECT_EQ(uri_path("https://h:1?q"), "/");
  EXPECT_EQ(uri_path("/p?q"), "/p");
  EXPECT_EQ(uri_path("*"), "");
}

TEST(RequestSpan, FieldsAndRemoteParent) {
  ScopedCapture capture;  // enables every span
  const std::string valid = "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01";
  struct Case {
    std::optional<std::string> traceparent, tracestate;
    std::string trace_id;
    std::size_t state_members;
  };
  // The third case keeps the parent though its state does not parse. The fourth lacks the last
  // part of traceparent, and the fifth ends in 0x7f, just above the visible range; both lose the
  // parent.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::string(32, '0'), 0},
      {valid, std::string("a=1,b=2"), "4bf92f3577b34da6a3ce929d0e0e4736", 2},
      {valid, std::string("not a state"), "4bf92f3577b34da6a3ce929d0e0e4736", 0},
      {std::string("00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7"), std::nullopt, std::string(32, '0'), 0},
      {std::string("00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01\x7f"), std::nullopt, std::string(32, '0'),
       0},
  };
  for (const auto& c : cases) {
    auto span = make_request_span({"POST", "https://h:50066/tvk_borehole.BoreholeService/ListBoreholes", "HTTP/2.0",
                                   c.traceparent, c.tracestate});
    // Must hold before the checks below, since a disabled span has null data.
    ASSERT_TRUE(span.is_enabled());
    EXPECT_EQ(span.data()->name, "request");
    EXPECT_EQ(span.data()->target, "tvk_helper::opentelemetry_helper");
    EXPECT_EQ(field(span, "method"), "POST");
    EXPECT_EQ(field(span, "uri"), "https://h:50066/tvk_borehole.BoreholeService/ListBoreholes");
    EXPECT_EQ(field(span, "version"), "HTTP/2.0");
    EXPECT_EQ(field(span, "otel.kind"), "Server");
    EXPECT_EQ(field(span, "otel.name"), "\"/tvk_borehole.BoreholeService/ListBoreholes\"");
    EXPECT_EQ(field(span, "trace_id"), c.trace_id);
    const auto& parent = span.data()->remote_parent;
    // An expected id of all zeros marks the cases without a parent.
    EXPECT_EQ(parent.has_value(), c.trace_id != std::string(32, '0'));
    if (parent) {
      EXPECT_EQ(parent->trace_state.size(), c.state_members);
    }
  }
  // Without a path the span has no otel.name (the other form).
  auto no_path = make_request_span({"GET", "*", "HTTP/1.1", std::nullopt, std::nullopt});
  EXPECT_EQ(field(no_path, "otel.name"), "<none>");
  std::vector<std::string> names;
  for (const auto& f : no_path.data()->fields) names.push_back(f.name);
  // Compares the order too: otel.name would stand between otel.kind and trace_id.
  EXPECT_EQ(names, (std::vector<std::string>{"method", "uri", "version", "otel.kind", "trace_id"}));
}

}  // namespace
}  // namespace tvk::log
