// The transport alone, over a handler that only sends: the server's processor time per reply
// message (read by h2load, a raw HTTP/2 client that decodes no message), the gRPC C++ client's
// time for the same stream (its floor), unary calls per second with 8 clients, and the server's
// memory per idle connection. Loopback only; every run is bounded.
//
//   build/rel/bench/tvk_transport_bench [messages] [rounds]

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench/bench_support.h"
#include "bench/raw_grpc_client.h"
#include "bench/send_only_service.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace pb = tvk_borehole;
using tvk::bench::fail;
using tvk::bench::read_file;

double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A gRPC request body of one message, in a file for h2load.
std::string body_file(const std::string& dir, const std::string& name, const google::protobuf::Message& m) {
  const std::string path = dir + "/" + name;
  std::ofstream(path, std::ios::binary) << tvk::bench::grpc_frame(m.SerializeAsString());
  return path;
}

long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// The growth of this process's memory while `connections` TLS connections that said their
// preface wait, per connection, in KiB.
double idle_connection_kib(const std::string& dir, int port, int connections) {
  const long before = rss_kib();
  const std::string script =
      "import socket,ssl,sys,time\n"
      "c=ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT);c.check_hostname=False;c.verify_mode=ssl.CERT_NONE\n"
      "c.set_alpn_protocols(['h2'])\n"
      "s=[]\n"
      "for i in range(" +
      std::to_string(connections) +
      "):\n"
      " t=c.wrap_socket(socket.create_connection(('127.0.0.1'," +
      std::to_string(port) +
      ")))\n"
      " t.sendall(b'PRI * "
      "HTTP/2.0\\r\\n\\r\\nSM\\r\\n\\r\\n\\x00\\x00\\x00\\x04\\x00\\x00\\x00\\x00\\x00');s.append(t)\n"
      "open(sys.argv[1],'w').write('ready');time.sleep(4)\n";
  std::ofstream(dir + "/idle.py") << script;
  std::filesystem::remove(dir + "/ready");
  std::thread clients([&] {
    tvk::testing::run_program({"/usr/bin/python3", dir + "/idle.py", dir + "/ready"}, dir + "/idle.log");
  });
  for (int i = 0; i < 300 && read_file(dir + "/ready") != "ready"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long during = rss_kib();
  clients.join();
  if (read_file(dir + "/ready") != "ready") fail("the idle clients did not connect: " + read_file(dir + "/idle.log"));
  return double(during - before) / connections;
}

}  // namespace

int main(int argc, char** argv) {
  const int messages = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100'000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  char tmpl[] = "/tmp/tvk-transport-bench.XXXXXX";
  if (!::mkdtemp(tmpl)) fail("mkdtemp");
  const std::string dir = tmpl;
  pb::Borehole small;
  small.set_id("BH-000001");
  small.set_northing(1200000.5);
  small.set_easting(2600000.25);
  small.set_elevation(401);
  small.set_srs("EPSG:2056");
  tvk::testing::TlsTestServer::Options options;
  options.dispatch_threads = 2;
  tvk::testing::TlsTestServer server(
      std::make_shared<tvk::bench::SendOnly>(std::vector<pb::Borehole>(static_cast<std::size_t>(messages), small)),
      options);

  const std::string stream_body = body_file(dir, "stream", pb::ListBoreholesRequest());
  const std::string count_body = body_file(dir, "count", pb::GetBoreholeCountRequest());
  {
    // h2load sees no grpc-status: the same bodies must be answered with status 0.
    tvk::bench::RawGrpcClient raw(server.port());
    auto stream = raw.call("/tvk_borehole.BoreholeService/ListBoreholes", read_file(stream_body));
    auto count = raw.call("/tvk_borehole.BoreholeService/GetBoreholeCount", read_file(count_body));
    if (stream.grpc_status != 0 || stream.messages != std::size_t(messages) || count.grpc_status != 0 ||
        count.messages != 1)
      fail("the request bodies are not answered with status 0");
  }

  // 1. Server processor time per reply message, one stream per h2load run.
  tvk::bench::run_h2load({"-n", "1", "-c", "1"}, stream_body, server.port(), "ListBoreholes");  // warm-up
  std::vector<double> cpu_per_message;
  for (int round = 0; round < rounds; ++round) {
    const double cpu0 = cpu_seconds();
    tvk::bench::run_h2load({"-n", "1", "-c", "1", "-m", "1"}, stream_body, server.port(), "ListBoreholes");
    cpu_per_message.push_back((cpu_seconds() - cpu0) / messages * 1e6);
  }

  // 2. The gRPC C++ client on the same stream: its own floor.
  auto stub = server.stub();
  std::vector<double> floor_ms;
  for (int round = 0; round < rounds + 1; ++round) {
    grpc::ClientContext context;
    const auto start = Clock::now();
    auto reader = stub->ListBoreholes(&context, pb::ListBoreholesRequest());
    pb::Borehole b;
    int n = 0;
    while (reader->Read(&b)) ++n;
    if (!reader->Finish().ok() || n != messages) fail("the gRPC C++ client's stream failed");
    if (round > 0) floor_ms.push_back(std::chrono::duration<double>(Clock::now() - start).count() * 1e3);  // 0: warm-up
  }

  // 3. Unary calls per second, 8 clients with one call in flight each, 100,000 calls.
  std::vector<double> unary;
  for (int round = 0; round < rounds; ++round)
    unary.push_back(
        tvk::bench::run_h2load({"-n", "100000", "-c", "8", "-m", "1"}, count_body, server.port(), "GetBoreholeCount")
            .requests_per_second);

  // 4. Memory per idle connection: 500 TLS connections that said their preface and wait.
  std::vector<double> idle{idle_connection_kib(dir, server.port(), 500)};
  std::filesystem::remove_all(dir);

  using tvk::bench::print_row;
  const std::string stream = "stream of " + std::to_string(messages) + " small messages";
  print_row("transport: server processor time per reply message", cpu_per_message, "us");
  print_row(stream + ", gRPC C++ client", floor_ms, "ms");
  print_row("transport: GetBoreholeCount, 8 h2load clients, no database", unary, "calls/s");
  print_row("transport: memory per idle connection (500 connections)", idle, "KiB");
  return 0;
}
