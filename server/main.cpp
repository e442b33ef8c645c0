// The process entry of tvk_borehole_server.

#include <grpc/grpc.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

#include "helpers/runtime/blocking_pool.h"
#include "helpers/telemetry/grpc_log.h"
#include "server/startup/error_report.h"
#include "server/startup/reply_memory_limit.h"
#include "server/startup/run_server.h"
#include "server/startup/worker_threads.h"

namespace {

std::optional<std::string> variable(const char* name) {
  if (const char* v = std::getenv(name)) return std::string(v);
  return std::nullopt;
}

// A start-up stop before the runtime exists.
int stop(const std::string& message, std::source_location loc = std::source_location::current()) {
  const std::string report = tvk::startup::format_stop_report(message, loc);
  std::fwrite(report.data(), 1, report.size(), stderr);
  return 101;
}

}  // namespace

int main(int argc, char** argv) {
  auto workers = tvk::startup::worker_count(variable(tvk::startup::kWorkerThreadsVariable));
  if (!workers) return stop(workers.error());
  auto reply_memory = tvk::startup::reply_memory_limit(variable(tvk::startup::kReplyMemoryLimitVariable));
  if (!reply_memory) return stop(reply_memory.error());
  // gRPC is initialised once and never shut down: its shutdown can stall for seconds.
  tvk::telemetry::route_grpc_log();
  // OpenSSL must not tear its thread state down at exit while blocking threads still end.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  grpc_init();
  int code = 0;
  {
    // The runtime: the worker threads take the calls, the blocking pool (worker count + 512
    // threads) runs the handlers. Its end waits for the blocking threads.
    tvk::runtime::BlockingPool pool(tvk::runtime::BlockingPool::cap_for_workers(*workers));
    code = tvk::startup::run_server(std::vector<std::string>(argv, argv + argc), *workers, *reply_memory, pool);
  }
  std::fflush(stdout);
  return code;
}
