/*
 * Turns the head of an incoming call into an Info span, taking the remote parent from its trace
 * headers and the span's name field from the URI path. Bad headers are dropped rather than
 * reported.
 */
#include "helpers/log/request_span.h"

#include <algorithm>

#include "helpers/log/subscriber.h"
#include "helpers/log/trace_context.h"

namespace tvk::log {
namespace {

bool visible_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

std::optional<TraceContext> remote_parent(const RequestHead& head) {
  if (!head.traceparent || !visible_ascii(*head.traceparent)) return std::nullopt;
  auto ctx = parse_traceparent(*head.traceparent);
  if (!ctx) return std::nullopt;
  // A bad tracestate costs only the state; the parent from traceparent is kept.
  if (head.tracestate && visible_ascii(*head.tracestate))
    if (auto state = parse_tracestate(*head.tracestate)) ctx->trace_state = std::move(*state);
  return ctx;
}

}  // namespace

std::string uri_path(std::string_view uri) {
  // Skip "scheme://authority" when present; an origin-form URI starts with the path itself.
  std::string_view rest = uri;
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos && rest.find('/') > scheme) {
    rest.remove_prefix(scheme + 3);
    auto slash = rest.find('/');
    auto query = rest.find('?');
    // A slash inside the query does not start a path: "h?x=/a" has its query at 1 and slash at 4,
    // giving "/".
    if (slash == std::string_view::npos || (query != std::string_view::npos && query < slash))
      return "/";  // authority only: the path is empty
    rest.remove_prefix(slash);
  } else if (rest.empty() || rest.front() != '/') {
    return "";
  }
  auto path = rest.substr(0, rest.find_first_of("?#"));
  return path.empty() ? "/" : std::string(path);
}

Span make_request_span(const RequestHead& head) {
  auto parent = remote_parent(head);
  // Read before parent is moved into the span below.
  const std::string trace_id = parent ? to_hex(parent->trace_id) : std::string(32, '0');
  const std::string path = uri_path(head.uri);
  Fields fields{{"method", Display{head.method}},
                {"uri", Display{head.uri}},
                {"version", Display{head.version}},
                {"otel.kind", Display{"Server"}}};
  if (!path.empty()) fields.push_back({"otel.name", path});
  fields.push_back({"trace_id", Display{trace_id}});
  return open_span_with_remote_parent(Level::Info, kRequestSpanTarget, "request", std::move(fields), std::move(parent));
}

}  // namespace tvk::log
