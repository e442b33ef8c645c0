#pragma once
// The status a handler answers with: a gRPC status code and a message. Handlers and the datastore
// name it only through this header; the transport turns it into the call's trailers.

#include <string>
#include <utility>

#include "server/grpc/status_code.h"

namespace tvk::rpc {

class Status {
 public:
  static const Status OK;

  Status() = default;
  Status(StatusCode code, std::string message, std::string details = {})
      : code_(code), message_(std::move(message)), details_(std::move(details)) {}

  bool ok() const noexcept { return code_ == StatusCode::OK; }
  StatusCode error_code() const noexcept { return code_; }
  const std::string& error_message() const noexcept { return message_; }
  // Binary status details; the server sends none, so this stays empty.
  const std::string& error_details() const noexcept { return details_; }

  friend bool operator==(const Status&, const Status&) = default;

 private:
  StatusCode code_ = StatusCode::OK;
  std::string message_;
  std::string details_;
};

inline const Status Status::OK{};

}  // namespace tvk::rpc
