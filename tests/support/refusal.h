// The status of a call the server refused for want of room: RESOURCE_EXHAUSTED, its message
// naming the piece that did not fit.
#pragma once

#include <gmock/gmock.h>
#include <grpcpp/support/status.h>

#include <string>

namespace tvk::testing {

MATCHER_P(IsRefusalOf, piece,
          std::string(negation ? "isn't" : "is") + " a RESOURCE_EXHAUSTED naming \"" + std::string(piece) + "\"") {
  *result_listener << "the status is " << arg.error_code() << ": " << arg.error_message();
  return arg.error_code() == grpc::StatusCode::RESOURCE_EXHAUSTED &&
         arg.error_message().find(piece) != std::string::npos;
}

}  // namespace tvk::testing
