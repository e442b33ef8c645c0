#pragma once
// The server program as the benchmarks of whole calls run it: a child process pinned to chosen
// processors over a database, its resident set and processor time read from /proc, and one call
// of a method through gRPC's generic stub with every reply message read.

#include <grpcpp/generic/generic_stub.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/server/child_process.h"
#include "tests/server/server_files.h"

namespace tvk::bench {

// The leading `label=path` arguments of a command line, from argv[at] on; `at` is left at the
// first argument that is not one.
std::vector<std::pair<std::string, std::string>> labelled_programs(int argc, char** argv, int& at);

// The first 4 processors this process may use (all of them on fewer), as taskset takes them.
std::string four_processors();

// The resident set now, and its peak since the last reset_peak_rss, in MiB (0 once it is gone).
double rss_mib(pid_t pid);
double peak_rss_mib(pid_t pid);
void reset_peak_rss(pid_t pid);

struct Outcome {
  grpc::StatusCode code = grpc::StatusCode::UNKNOWN;
  std::string message;  // its start, on one line
  std::size_t messages = 0;
  double wall = 0;
};

// One call of `method` with the encoded request, every reply message read and dropped.
Outcome call(grpc::GenericStub& stub, const std::string& method, const std::string& request,
             std::chrono::milliseconds deadline);

const char* code_name(grpc::StatusCode code);

struct ServerProgram {
  testing::ServerFiles files;
  std::unique_ptr<testing::Child> process;
  std::unique_ptr<grpc::GenericStub> stub;
  ~ServerProgram();
};

// The server program `exe` over the database at `url`, on `cpus`, without telemetry, with
// `server_settings` in its [server] table and its output in a file (a pipe that nothing reads would
// stop it once full); the reply memory bound is the caller's TVK_REPLY_MEMORY_LIMIT, else 1G. One
// at a time: its folder is named after this process.
std::unique_ptr<ServerProgram> start_server_program(const std::string& exe, const std::string& url,
                                                    const std::string& cpus, const std::string& server_settings);

// A stub on a connection of its own to the server, once it is up (within 30 s; else null).
std::unique_ptr<grpc::GenericStub> own_connection(const ServerProgram& server);

}  // namespace tvk::bench
