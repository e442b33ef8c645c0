// The process entry of tvk_borehole_server.

#include <grpc/grpc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "server/serving/grpc_log.h"
#include "server/startup/async_main.h"
#include "server/startup/error_report.h"
#include "server/startup/worker_threads.h"

int main(int argc, char** argv) {
  std::optional<std::string> workers_variable;
  if (const char* v = std::getenv(tvk::server::kWorkerThreadsVariable)) workers_variable = v;
  auto workers = tvk::server::worker_count(workers_variable);
  if (!workers) {
    const std::string report = tvk::server::format_stop_report(workers.error(), std::source_location::current());
    std::fwrite(report.data(), 1, report.size(), stderr);
    return 101;
  }
  // gRPC is initialised once and never shut down: its shutdown can stall for seconds.
  tvk::server::route_grpc_log();
  grpc_init();
  const int code = tvk::server::async_main(std::vector<std::string>(argv, argv + argc), *workers);
  std::fflush(stdout);
  return code;
}
