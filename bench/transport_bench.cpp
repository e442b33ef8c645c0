// The transport alone, over a handler that only sends: the server's processor time per reply
// message (read by h2load, a raw HTTP/2 client that decodes no message), the gRPC C++ client's
// time for the same stream (its floor), unary calls per second with 8 clients, and the server's
// memory per idle connection. Loopback only; every run is bounded.
//
//   build/rel/bench/tvk_transport_bench [messages]

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/pg_cluster.h"
#include "tests/support/tls_server.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace pb = tvk_borehole;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// ListBoreholes: as many copies of one small borehole as the srs says; GetBoreholeCount: 1.
class SendOnly final : public tvk::dispatch::BoreholeService {
 public:
  tvk::dispatch::Status list_boreholes(tvk::dispatch::CallContext&, const pb::ListBoreholesRequest& request,
                                       tvk::dispatch::ReplyStream<pb::Borehole>& reply) const override {
    pb::Borehole b;
    b.set_id("BH-000001");
    b.set_northing(1200000.5);
    b.set_easting(2600000.25);
    b.set_elevation(401);
    b.set_srs("EPSG:2056");
    const int n = std::atoi(request.srs().c_str());
    for (int i = 0; i < n; ++i) {
      if (!reply.write(b)) break;
    }
    return tvk::dispatch::Status::OK;
  }
  tvk::dispatch::Status get_borehole_count(tvk::dispatch::CallContext&, const pb::GetBoreholeCountRequest&,
                                           pb::GetBoreholeCountResponse& reply) const override {
    reply.set_count(1);
    return tvk::dispatch::Status::OK;
  }
};

double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A gRPC request body of one message, in a file for h2load.
std::string body_file(const std::string& dir, const std::string& name, const google::protobuf::Message& m) {
  const std::string bytes = m.SerializeAsString();
  std::string framed(5, '\0');
  framed[4] = static_cast<char>(bytes.size());
  framed += bytes;
  const std::string path = dir + "/" + name;
  std::ofstream(path, std::ios::binary) << framed;
  return path;
}

std::string h2load(const std::string& dir, std::vector<std::string> args, const std::string& body, int port,
                   const std::string& method) {
  std::vector<std::string> argv{"h2load", "-d", body, "-H", "content-type: application/grpc", "-H", "te: trailers"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back("https://127.0.0.1:" + std::to_string(port) + "/tvk_borehole.BoreholeService/" + method);
  if (tvk::testing::run_program(argv, dir + "/h2load.log") != 0) fail("h2load failed: " + read_file(dir + "/h2load.log"));
  return read_file(dir + "/h2load.log");
}

long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int messages = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100'000;
  char tmpl[] = "/tmp/tvk-transport-bench.XXXXXX";
  if (!::mkdtemp(tmpl)) fail("mkdtemp");
  const std::string dir = tmpl;
  tvk::testing::TlsTestServer::Options options;
  options.dispatch_threads = 2;
  tvk::testing::TlsTestServer server(std::make_shared<SendOnly>(), options);

  pb::ListBoreholesRequest stream_request;
  stream_request.set_srs(std::to_string(messages));
  const std::string stream_body = body_file(dir, "stream", stream_request);
  const std::string count_body = body_file(dir, "count", pb::GetBoreholeCountRequest());

  // 1. Server processor time per reply message, read by h2load (5 streams, one after the other).
  h2load(dir, {"-n", "1", "-c", "1"}, stream_body, server.port(), "ListBoreholes");  // warm-up
  const double cpu0 = cpu_seconds();
  const auto t0 = Clock::now();
  const int streams = 5;
  h2load(dir, {"-n", std::to_string(streams), "-c", "1", "-m", "1"}, stream_body, server.port(), "ListBoreholes");
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  const double cpu = cpu_seconds() - cpu0;
  std::printf("stream of %d messages, read by h2load:  %.1f ms per stream (wall, h2load start included)\n", messages,
              wall / streams * 1e3);
  std::printf("server processor time per reply message: %.3f us\n", cpu / (streams * double(messages)) * 1e6);

  // 2. The gRPC C++ client on the same stream: its own floor.
  auto stub = server.stub();
  double best = 1e9;
  for (int round = 0; round < 5; ++round) {
    grpc::ClientContext context;
    const auto start = Clock::now();
    auto reader = stub->ListBoreholes(&context, stream_request);
    pb::Borehole b;
    int n = 0;
    while (reader->Read(&b)) ++n;
    if (!reader->Finish().ok() || n != messages) fail("the gRPC C++ client's stream failed");
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::printf("same stream, gRPC C++ client (best of 5): %.1f ms, %.2f us per message\n", best * 1e3,
              best / messages * 1e6);

  // 3. Unary calls per second, 8 clients with one call in flight each, 100,000 calls.
  const std::string unary = h2load(dir, {"-n", "100000", "-c", "8", "-m", "1"}, count_body, server.port(), "GetBoreholeCount");
  const auto at = unary.find("finished in");
  std::printf("GetBoreholeCount, 8 clients, h2load: %s\n",
              at == std::string::npos ? "?" : unary.substr(at, unary.find('\n', at) - at).c_str());

  // 4. Memory per idle connection: 500 TLS connections that said their preface and wait.
  const int connections = 500;
  const long before = rss_kib();
  const std::string script =
      "import socket,ssl,sys,time\n"
      "c=ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT);c.check_hostname=False;c.verify_mode=ssl.CERT_NONE\n"
      "c.set_alpn_protocols(['h2'])\n"
      "s=[]\n"
      "for i in range(" + std::to_string(connections) + "):\n"
      " t=c.wrap_socket(socket.create_connection(('127.0.0.1'," + std::to_string(server.port()) + ")))\n"
      " t.sendall(b'PRI * HTTP/2.0\\r\\n\\r\\nSM\\r\\n\\r\\n\\x00\\x00\\x00\\x04\\x00\\x00\\x00\\x00\\x00');s.append(t)\n"
      "open(sys.argv[1],'w').write('ready');time.sleep(4)\n";
  std::ofstream(dir + "/idle.py") << script;
  std::thread clients([&] { tvk::testing::run_program({"/usr/bin/python3", dir + "/idle.py", dir + "/ready"}, dir + "/idle.log"); });
  for (int i = 0; i < 300 && read_file(dir + "/ready") != "ready"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long during = rss_kib();
  clients.join();
  std::printf("memory per idle connection: %.1f KiB (%d connections, RSS %ld -> %ld KiB)\n",
              double(during - before) / connections, connections, before, during);
  std::filesystem::remove_all(dir);
  return 0;
}
