#pragma once
// The datastore's own error and the error report every datastore operation fails with.

#include <source_location>
#include <string>
#include <variant>

#include "core/cancellation.h"
#include "core/error.h"
#include "server/grpc/status_code.h"

namespace tvk::datastore {

class DatastoreError {
 public:
  enum class Kind { NotFound, Internal, FailedToParseLas };

  static DatastoreError not_found() { return DatastoreError(Kind::NotFound, {}); }
  static DatastoreError internal() { return DatastoreError(Kind::Internal, {}); }
  static DatastoreError failed_to_parse_las(std::string text) {
    return DatastoreError(Kind::FailedToParseLas, std::move(text));
  }

  Kind kind() const noexcept { return kind_; }
  // The parser's message of FailedToParseLas (empty for the other cases).
  const std::string& text() const noexcept { return text_; }

  // "NotFound", "Internal", "Failed to parse Las: {}".
  std::string plain_text() const;
  // NotFound, Internal, FailedToParseLas("<text quoted and escaped>").
  std::string debug_text() const;

  friend bool operator==(const DatastoreError&, const DatastoreError&) = default;

 private:
  DatastoreError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// A gRPC status made where the failure was met (a filter's language identifier that does not
// parse) and handed to the caller unchanged.
struct CarriedStatus {
  rpc::StatusCode code{rpc::StatusCode::OK};
  std::string message;
  friend bool operator==(const CarriedStatus&, const CarriedStatus&) = default;
};

// The error value of every datastore operation: the message, causes and location of the error,
// and its root kept as a value so that the handlers can tell the cases apart.
struct Report {
  Error error;
  std::variant<std::monostate, DatastoreError, CarriedStatus> root;

  // A report whose root is the failing component's own error.
  static Report from(Error e) { return Report{std::move(e), std::monostate{}}; }
  static Report from(DatastoreError e, std::source_location loc = std::source_location::current()) {
    auto message = e.plain_text();
    return Report{Error::make(std::move(message), loc), std::move(e)};
  }
  static Report from(CarriedStatus s, std::source_location loc = std::source_location::current()) {
    auto message = s.message;
    return Report{Error::make(std::move(message), loc), std::move(s)};
  }

  const std::string& message() const noexcept { return error.message; }
  const DatastoreError* datastore_error() const noexcept { return std::get_if<DatastoreError>(&root); }
  const CarriedStatus* carried_status() const noexcept { return std::get_if<CarriedStatus>(&root); }

  // The message, its "Caused by:" list and its "Location:", as the report prints in full.
  std::string full_text() const;
};

template <class T>
using DsResult = Result<T, Report>;

// The report of work that stopped because its call has ended: the handlers answer nothing for it.
inline Report cancelled_work(std::source_location loc = std::source_location::current()) {
  return Report::from(Error::make(kCancelledWorkText, loc));
}

// The message of the error for a query closure that ended abnormally or never ran.
inline constexpr const char* kPanicked = "Blocking task panicked: Panic";
inline constexpr const char* kAborted = "Blocking task panicked: Aborted";

}  // namespace tvk::datastore
