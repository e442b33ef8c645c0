#pragma once
// The status a handler answers with: a gRPC status code and a message. Handlers and the datastore
// name it only through this header; the transport turns it into the call's trailers.

#include <string>
#include <utility>

namespace tvk::rpc {

// The codes of the gRPC standard, numbered as there.
enum class StatusCode : int {
  OK = 0,
  CANCELLED = 1,
  UNKNOWN = 2,
  INVALID_ARGUMENT = 3,
  DEADLINE_EXCEEDED = 4,
  NOT_FOUND = 5,
  ALREADY_EXISTS = 6,
  PERMISSION_DENIED = 7,
  RESOURCE_EXHAUSTED = 8,
  FAILED_PRECONDITION = 9,
  ABORTED = 10,
  OUT_OF_RANGE = 11,
  UNIMPLEMENTED = 12,
  INTERNAL = 13,
  UNAVAILABLE = 14,
  DATA_LOSS = 15,
  UNAUTHENTICATED = 16,
};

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
