#pragma once
// The status a handler answers with. Handlers and the datastore name it only through this header,
// so that the transport underneath can change without touching them.

#include <grpcpp/support/status.h>

namespace tvk::dispatch {

using Status = grpc::Status;
using StatusCode = grpc::StatusCode;

}  // namespace tvk::dispatch
