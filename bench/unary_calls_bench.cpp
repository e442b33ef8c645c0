// Unary GetBoreholeCount calls per second with 8 clients, against builds of the server program
// on one database of 1,000 boreholes, taken in turn round after round: by h2load (8 connections,
// one call in flight on each unless `in_flight` says more; every request must end with HTTP 200) and
// by the gRPC C++ client (8 threads, a connection each, one call at a time), which checks every
// status and count. Beside the rates it prints the server's thread switches per h2load call (every
// thread's voluntary and involuntary context switches, from /proc), which count its wake-ups.
//
//   build/rel/bench/tvk_unary_calls_bench <label>=<server executable>... [rounds] [calls] [in_flight]

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/raw_grpc_client.h"
#include "bench/server_program.h"
#include "tests/server/child_process.h"

namespace {

using namespace std::chrono_literals;
using tvk::bench::fail;
constexpr int kBoreholes = 1'000;
constexpr int kClients = 8;
const std::string kPath = "/tvk_borehole.BoreholeService/GetBoreholeCount";

struct Server {
  std::string label;
  int port = 0;
  std::unique_ptr<tvk::testing::Child> process;
};

Server start(const std::string& label, const std::string& exe, const std::string& url, const std::string& dir) {
  Server s{label, tvk::testing::free_tcp_port(), nullptr};
  const auto& id = tvk::testing::test_tls_identity();
  const std::string config = dir + "/" + label + ".toml";
  std::ofstream(config) << "[database]\nurl = \"" << url << "\"\n[server]\nip = \"127.0.0.1\"\nport = " << s.port
                        << "\ncert_path = \"" << id.certificate_path << "\"\nkey_path = \"" << id.private_key_path
                        << "\"\n";
  s.process = std::make_unique<tvk::testing::Child>(
      std::vector<std::string>{exe, "-c", config, "-t"},
      std::map<std::string, std::optional<std::string>>{{"TVK_LOG", std::nullopt}});
  if (!tvk::testing::tls_channel(s.port)->WaitForConnected(std::chrono::system_clock::now() + 30s))
    fail(label + ": the server did not start: " + s.process->kill().err);
  return s;
}

tvk_borehole::GetBoreholeCountRequest count_request() {
  tvk_borehole::GetBoreholeCountRequest request;
  request.mutable_credentials()->set_tvk_user("bench");
  return request;
}

// Context switches of all of the process's threads so far.
double context_switches(pid_t pid) {
  double total = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.find("ctxt_switches:") != std::string::npos) total += std::atof(line.c_str() + line.find(':') + 1);
    }
  }
  return total;
}

// `calls` calls on kClients threads, each with a connection of its own; every one must succeed.
double grpc_calls_per_second(int port, int calls) {
  std::vector<std::unique_ptr<tvk_borehole::BoreholeService::Stub>> stubs;
  for (int t = 0; t < kClients; ++t) {
    grpc::ChannelArguments args;
    args.SetInt("grpc.channel_id", t);  // one connection per thread
    auto channel = tvk::testing::tls_channel(port, args);
    if (!channel->WaitForConnected(std::chrono::system_clock::now() + 10s)) fail("no connection");
    stubs.push_back(tvk_borehole::BoreholeService::NewStub(channel));
  }
  std::vector<int> failures(kClients, 0);
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < kClients; ++t)
    threads.emplace_back([&, t] {
      const auto request = count_request();
      for (int i = t; i < calls; i += kClients) {
        grpc::ClientContext context;
        tvk_borehole::GetBoreholeCountResponse reply;
        const auto status = stubs[std::size_t(t)]->GetBoreholeCount(&context, request, &reply);
        if (!status.ok() || reply.count() != kBoreholes) ++failures[std::size_t(t)];
      }
    });
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  for (int f : failures)
    if (f != 0) fail("GetBoreholeCount failed through the gRPC C++ client");
  return calls / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  int at = 1;
  const auto programs = tvk::bench::labelled_programs(argc, argv, at);
  if (programs.empty())
    fail(std::string("usage: ") + argv[0] + " <label>=<server executable>... [rounds] [calls] [in_flight]");
  const int rounds = at < argc ? std::max(1, std::atoi(argv[at])) : 5;
  const int calls = at + 1 < argc ? std::max(kClients, std::atoi(argv[at + 1])) : 100'000;
  const std::string in_flight = std::to_string(at + 2 < argc ? std::max(1, std::atoi(argv[at + 2])) : 1);

  tvk::testing::init_grpc_once();
  auto& pg = tvk::testing::shared_pg_cluster();
  tvk::bench::make_borehole_database(pg, "bench", kBoreholes);
  char tmpl[] = "/tmp/tvk-unary-bench.XXXXXX";
  if (!::mkdtemp(tmpl)) fail("mkdtemp");
  const std::string dir = tmpl;
  const std::string body = dir + "/count";
  const std::string framed = tvk::bench::grpc_frame(count_request().SerializeAsString());
  std::ofstream(body, std::ios::binary) << framed;

  std::vector<Server> servers;
  for (const auto& [label, exe] : programs) {
    servers.push_back(start(label, exe, pg.url("bench"), dir));
    // h2load sees no grpc-status: its body must be answered with status 0 and one message.
    tvk::bench::RawGrpcClient raw(servers.back().port);
    const auto reply = raw.call(kPath, framed);
    if (reply.http_status != 200 || reply.grpc_status != 0 || reply.messages != 1)
      fail(label + ": h2load's request is not answered with status 0");
    tvk::bench::run_h2load({"-n", "1000", "-c", std::to_string(kClients), "-m", "1"}, body, servers.back().port,
                           "GetBoreholeCount");  // warm-up: the pool's connections
  }

  std::map<std::string, std::vector<double>> h2load_rates, grpc_rates, switches;
  for (int round = 0; round < rounds; ++round)
    for (std::size_t k = 0; k < servers.size(); ++k) {
      // Alternate the order, so that drifts of the shared machine hit every server alike.
      const Server& s = servers[round % 2 == 0 ? k : servers.size() - 1 - k];
      const double switches_before = context_switches(s.process->pid());
      const auto h =
          tvk::bench::run_h2load({"-n", std::to_string(calls), "-c", std::to_string(kClients), "-m", in_flight}, body,
                                 s.port, "GetBoreholeCount");
      if (h.done != calls) fail("h2load did not make every call");
      h2load_rates[s.label].push_back(h.requests_per_second);
      switches[s.label].push_back((context_switches(s.process->pid()) - switches_before) / calls);
      grpc_rates[s.label].push_back(grpc_calls_per_second(s.port, calls));
    }
  for (auto& s : servers) s.process->kill();
  std::filesystem::remove_all(dir);

  for (const auto& s : servers) {
    tvk::bench::print_row("GetBoreholeCount, 8 × " + in_flight + " in flight, h2load: " + s.label,
                          h2load_rates[s.label], "calls/s");
    tvk::bench::print_row("GetBoreholeCount, 8 clients, gRPC C++: " + s.label, grpc_rates[s.label], "calls/s");
    tvk::bench::print_row("thread switches per h2load call: " + s.label, switches[s.label], "switches");
  }
  return 0;
}
