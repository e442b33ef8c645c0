/*
 * Runs a server as a child process, makes calls to it and reads its memory use from /proc.
 * Starting writes the server's files, launches it on the chosen processors and waits for a TLS
 * connection, whose stub then carries the calls. Each call drives one stream on a completion queue
 * of its own, one operation at a time. Destroying the server object releases the process first and
 * its folder after.
 */
#include "bench/server_program.h"

#include <grpcpp/grpcpp.h>
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "bench/bench_support.h"

namespace tvk::bench {
namespace {

using namespace std::chrono_literals;

// A line of /proc/<pid>/status such as "VmRSS:", in MiB.
double status_mib(pid_t pid, std::string_view field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  // The kernel gives these values in kB, and atof skips the blanks and stops at the unit: "VmRSS:
  // 20480 kB" yields 20480 / 1024 = 20. For a process that is gone the file doesn't open, so the
  // loop never runs.
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(field)) return std::atof(line.c_str() + field.size()) / 1024;
  return 0;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> labelled_programs(int argc, char** argv, int& at) {
  std::vector<std::pair<std::string, std::string>> programs;
  for (; at < argc && std::string(argv[at]).find('=') != std::string::npos; ++at) {
    const std::string arg = argv[at];
    // The split is at the first '=', so "new=/opt/a=b" gives "new" and "/opt/a=b".
    programs.emplace_back(arg.substr(0, arg.find('=')), arg.substr(arg.find('=') + 1));
  }
  return programs;
}

std::string four_processors() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) fail("sched_getaffinity");
  std::string list;
  // `taken` grows only on an allowed processor, so a mask of 2, 3, 6, 7 and 9 gives "2,3,6,7".
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 4; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) list += (taken++ ? "," : "") + std::to_string(cpu);
  return list;
}

double rss_mib(pid_t pid) { return status_mib(pid, "VmRSS:"); }
double peak_rss_mib(pid_t pid) { return status_mib(pid, "VmHWM:"); }
// Writing 5 to clear_refs sets the kernel's peak back to the current resident set.
void reset_peak_rss(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

Outcome call(grpc::GenericStub& stub, const std::string& method, const std::string& request,
             std::chrono::milliseconds deadline) {
  grpc::CompletionQueue queue;
  grpc::ClientContext context;
  const auto start = std::chrono::steady_clock::now();
  // The deadline covers the whole call, including the reading of all replies.
  context.set_deadline(std::chrono::system_clock::now() + deadline);
  auto stream = stub.PrepareCall(&context, "/tvk_borehole.BoreholeService/" + method, &queue);
  // Only one operation is pending at a time, so the next event belongs to the one just started and
  // null tags are enough.
  auto done = [&queue] {
    void* tag = nullptr;
    bool ok = false;
    if (!queue.Next(&tag, &ok)) fail("the completion queue ended");
    return ok;
  };
  Outcome out;
  stream->StartCall(nullptr);
  if (done()) {
    grpc::Slice slice(request);
    const grpc::ByteBuffer message(&slice, 1);
    // WriteLast also closes the sending side, which tells the server that no further request
    // follows.
    stream->WriteLast(message, grpc::WriteOptions(), nullptr);
    if (done()) {
      grpc::ByteBuffer reply;
      // The read that finds the stream ended returns false and isn't counted: three replies take
      // four reads.
      for (stream->Read(&reply, nullptr); done(); stream->Read(&reply, nullptr)) ++out.messages;
    }
  }
  grpc::Status status;
  // Finish runs even if the start or the write failed, because the status holds the reason. It is
  // filled in asynchronously, so the wait below must come before it is read.
  stream->Finish(&status, nullptr);
  done();
  out.code = status.error_code();
  out.message = status.error_message().substr(0, 60);
  for (char& ch : out.message)
    if (ch == '\n' || ch == '|') ch = ' ';
  out.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // gRPC requires a completion queue to be shut down and drained before it is destroyed.
  queue.Shutdown();
  void* tag = nullptr;
  bool ok = false;
  while (queue.Next(&tag, &ok)) {
  }
  return out;
}

const char* code_name(grpc::StatusCode code) {
  static const std::map<grpc::StatusCode, const char*> names{
      {grpc::OK, "OK"},
      {grpc::CANCELLED, "CANCELLED"},
      {grpc::UNKNOWN, "UNKNOWN"},
      {grpc::INVALID_ARGUMENT, "INVALID_ARGUMENT"},
      {grpc::DEADLINE_EXCEEDED, "DEADLINE_EXCEEDED"},
      {grpc::NOT_FOUND, "NOT_FOUND"},
      {grpc::RESOURCE_EXHAUSTED, "RESOURCE_EXHAUSTED"},
      {grpc::FAILED_PRECONDITION, "FAILED_PRECONDITION"},
      {grpc::OUT_OF_RANGE, "OUT_OF_RANGE"},
      {grpc::UNIMPLEMENTED, "UNIMPLEMENTED"},
      {grpc::INTERNAL, "INTERNAL"},
      {grpc::UNAVAILABLE, "UNAVAILABLE"},
  };
  const auto it = names.find(code);
  return it == names.end() ? "other" : it->second;
}

ServerProgram::~ServerProgram() {
  // The process goes first because its config and log are in the folder removed next.
  process.reset();
  std::filesystem::remove_all(files.dir);
}

std::unique_ptr<ServerProgram> start_server_program(const std::string& exe, const std::string& url,
                                                    const std::string& cpus, const std::string& server_settings) {
  auto s = std::make_unique<ServerProgram>();
  s->files = testing::write_server_files("tvk-bench-server", url, server_settings);
  const std::string log = (s->files.dir / "server.log").string();
  const char* limit = std::getenv("TVK_REPLY_MEMORY_LIMIT");
  // The shell takes the log path as $0 and the rest as "$@". Through exec, the shell becomes
  // taskset and then the server, all under one pid.
  s->process = std::make_unique<testing::Child>(
      std::vector<std::string>{"/bin/sh", "-c", "exec \"$@\" >\"$0\" 2>&1", log, "/usr/bin/taskset", "-c", cpus, exe,
                               "-c", s->files.config, "-t"},
      std::map<std::string, std::optional<std::string>>{{"TVK_LOG", std::nullopt},
                                                        {"TVK_REPLY_MEMORY_LIMIT", limit ? limit : "1G"}});
  // Waiting for the connection doubles as the check that the server is up.
  s->stub = own_connection(*s);
  if (!s->stub) fail("the server did not start: " + read_file(log));
  return s;
}

std::unique_ptr<grpc::GenericStub> own_connection(const ServerProgram& server) {
  grpc::SslCredentialsOptions tls;
  // The server's own certificate serves as the trusted root.
  tls.pem_root_certs = server.files.cert.cert_pem;
  grpc::ChannelArguments args;
  // Channels of one target share their connection unless each keeps its own pool.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  auto channel =
      grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(server.files.port), grpc::SslCredentials(tls), args);
  // A new channel is idle until used; this wait makes it connect and keeps trying until the
  // deadline.
  if (!channel->WaitForConnected(std::chrono::system_clock::now() + 30s)) return nullptr;
  return std::make_unique<grpc::GenericStub>(channel);
}

}  // namespace tvk::bench
