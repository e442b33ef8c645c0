#pragma once
// What a handler knows of its call besides the request message.

#include <chrono>
#include <map>
#include <stop_token>
#include <string>

#include "helpers/log/log.h"

namespace tvk::dispatch {

class CallContext {
 public:
  // Request metadata: the request headers as gRPC metadata (lower-case keys; binary "-bin"
  // values already decoded).
  using Metadata = std::multimap<std::string, std::string>;

  // A context without metadata, deadline or cancellation, for calling handlers directly in tests.
  CallContext() = default;
  CallContext(Metadata metadata, std::chrono::system_clock::time_point deadline, std::stop_token cancelled,
              log::Span request_span)
      : metadata_(std::move(metadata)),
        deadline_(deadline),
        cancelled_(std::move(cancelled)),
        request_span_(std::move(request_span)) {}

  const Metadata& metadata() const noexcept { return metadata_; }
  // The client's deadline; time_point::max() when it sent none (never add durations to that).
  std::chrono::system_clock::time_point deadline() const noexcept { return deadline_; }
  // True once the client has cancelled the call, its deadline has passed or its connection is gone.
  bool is_cancelled() const noexcept { return cancelled_.stop_requested(); }
  // The span of the whole call; the dispatcher keeps it entered around the handler.
  const log::Span& request_span() const noexcept { return request_span_; }

 private:
  Metadata metadata_;
  std::chrono::system_clock::time_point deadline_ = std::chrono::system_clock::time_point::max();
  std::stop_token cancelled_;
  log::Span request_span_;
};

}  // namespace tvk::dispatch
