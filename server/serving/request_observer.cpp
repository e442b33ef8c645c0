/*
 * Opens a span for each call from its authority, path and trace headers, and returns a scope that
 * owns the call's RequestTrace. The reports on the response head and the end of the call then go
 * through that scope, which turns their optional statuses into plain integers for the trace.
 */
#include "server/serving/request_observer.h"

#include "helpers/log/request_span.h"
#include "server/serving/request_trace.h"

namespace tvk::serving {
namespace {

std::optional<std::string> header(const dispatch::CallContext::Metadata& metadata, const std::string& name) {
  auto it = metadata.find(name);
  if (it == metadata.end()) return std::nullopt;
  return it->second;
}

class Scope final : public dispatch::RequestScope {
 public:
  Scope(log::Span span, dispatch::Clock::time_point started) : trace_(std::move(span), started) {}
  log::Span span() const override { return trace_.span(); }
  void response_head(const dispatch::ResponseHead& head) override {
    // Stays empty when the head carries no status; 0 could not stand for that, being the status
    // OK.
    std::optional<int> status;
    if (head.status) status = static_cast<int>(*head.status);
    trace_.response_head(head.at, status);
  }
  void finished(const dispatch::CallEnd& end) override {
    std::optional<int> status;
    if (end.status) status = static_cast<int>(end.status->error_code());
    trace_.finished(end.at, end.last_frame, status, end.trailers_only);
  }

 private:
  RequestTrace trace_;
};

}  // namespace

std::unique_ptr<dispatch::RequestScope> RequestObserver::call_started(const dispatch::CallStart& start) {
  // Method, scheme and protocol version are constants; only authority and path vary.
  log::RequestHead head{"POST", "https://" + std::string(start.authority) + std::string(start.path), "HTTP/2.0",
                        header(start.metadata, "traceparent"), header(start.metadata, "tracestate")};
  return std::make_unique<Scope>(log::make_request_span(head), start.started);
}

}  // namespace tvk::serving
