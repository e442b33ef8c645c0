#pragma once

namespace tvk::serving {

// Sends gRPC's own log lines into the log (target "grpc") instead of the standard error stream.
void route_grpc_log();

}  // namespace tvk::serving
