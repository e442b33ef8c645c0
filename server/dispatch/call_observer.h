#pragma once
// The seam through which the request-tracing layer follows every call: it opens the call's span
// when the call starts and hears of the response head and of the call's end.

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "helpers/log/log.h"
#include "server/dispatch/call_context.h"
#include "server/grpc/status.h"

namespace tvk::dispatch {

using Clock = std::chrono::steady_clock;

// The log target of the serving events: the request-tracing layer's, the transport's and the
// dispatch's own.
inline constexpr std::string_view serving_log_target = "tvk_borehole_server::serving";

struct CallStart {
  // The request path as received, with its query part when the client sent one.
  std::string_view path;
  // The HTTP/2 authority (":authority") of the request.
  std::string_view authority;
  const CallContext::Metadata& metadata;
  Clock::time_point started;
};

struct ResponseHead {
  Clock::time_point at;
  // Set when the status travels with the head (a trailers-only answer: the call failed or was
  // refused before any message); empty when reply messages follow.
  std::optional<rpc::StatusCode> status;
};

struct CallEnd {
  Clock::time_point at;
  // When the last frame before the end went out: the last reply message, else the head.
  Clock::time_point last_frame;
  // The status the trailers carried; empty when the call ended without trailers reaching the
  // client (cancelled, deadline passed, connection gone).
  std::optional<rpc::Status> status;
  // True when the head already carried the status (see ResponseHead::status).
  bool trailers_only = false;
};

// One call's scope: holds the request span. The dispatcher keeps the span entered around the
// handler and around its own calls of response_head() and finished(), which it makes exactly once
// each per call, in that order, from whichever thread completes the step (never concurrently).
// A call cut off before its response head (cancelled, deadline) gets finished() without
// response_head().
class RequestScope {
 public:
  virtual ~RequestScope() = default;
  virtual log::Span span() const = 0;
  virtual void response_head(const ResponseHead& head) = 0;
  virtual void finished(const CallEnd& end) = 0;
};

class CallObserver {
 public:
  virtual ~CallObserver() = default;
  // Called on a gRPC thread when a call arrives, before its method is selected (also for paths
  // that name no method). Must not block; may return nullptr for no scope.
  virtual std::unique_ptr<RequestScope> call_started(const CallStart& start) = 0;
};

}  // namespace tvk::dispatch
