/*
 * Hands gRPC's log lines to the program's own log under the target "grpc": errors as Error, info
 * as Info, other severities as Debug. A null message becomes empty text.
 */
#include "helpers/telemetry/grpc_log.h"

#include <grpc/support/log.h>

#include "helpers/log/log.h"

namespace tvk::telemetry {
namespace {

void to_log(gpr_log_func_args* args) {
  const auto level = args->severity == GPR_LOG_SEVERITY_ERROR  ? log::Level::Error
                     : args->severity == GPR_LOG_SEVERITY_INFO ? log::Level::Info
                                                               : log::Level::Debug;
  if (!log::enabled(level, "grpc")) return;
  log::event(level, "grpc", args->message ? args->message : "");
}

}  // namespace

void route_grpc_log() { gpr_set_log_function(to_log); }

}  // namespace tvk::telemetry
