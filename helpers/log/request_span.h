#pragma once
// The span `request` in which one incoming call runs, joined to the caller's W3C trace.

#include <optional>
#include <string>
#include <string_view>

#include "helpers/log/log.h"

namespace tvk::log {

inline constexpr std::string_view kRequestSpanTarget = "tvk_helper::opentelemetry_helper";

struct RequestHead {
  std::string method;   // "POST" for gRPC calls
  std::string uri;      // scheme, authority and path, e.g. "https://host:50066/pkg.Service/Method"
  std::string version;  // "HTTP/2.0"
  std::optional<std::string> traceparent;
  std::optional<std::string> tracestate;
};

// The path of a URI: the part before the query ("/" when empty); empty when the URI has none.
std::string uri_path(std::string_view uri);

// Never fails: a missing or malformed `traceparent` only leaves the span without a remote parent
// (and its `trace_id` all zeros).
Span make_request_span(const RequestHead& head);

}  // namespace tvk::log
