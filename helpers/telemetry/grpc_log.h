#pragma once
// gRPC's own log: the OTLP exporter is what the server uses gRPC for.

namespace tvk::telemetry {

// Sends gRPC's own log lines into the log (target "grpc") instead of the standard error stream.
void route_grpc_log();

}  // namespace tvk::telemetry
