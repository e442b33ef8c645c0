// 10,000 calls to the server program with telemetry off, exporting over OTLP to a collector of
// this tool, writing trace files, and off once more (the spread between two identical runs);
// prints the time of each and the ratio to "off". TVK_BENCH_KEEP set keeps the trace files.
//   tvk_telemetry_calls_bench <server executable> [calls] [rounds]

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "opentelemetry/proto/collector/trace/v1/trace_service.pb.h"
#include "tests/server/child_process.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/self_signed.h"
#include "tvk_borehole.grpc.pb.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tvk::testing;

// The collector: takes each export request as bytes and answers at once; the requests are
// decoded (to count their spans) only after the timed calls. A collector runs on a machine of its
// own; decoding during the calls would take this machine's processors from the server and its
// clients.
class RawCollector final : public grpc::CallbackGenericService {
 public:
  RawCollector() {
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
    builder.RegisterCallbackGenericService(this);
    server_ = builder.BuildAndStart();
  }
  ~RawCollector() override { server_->Shutdown(); }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

  std::size_t span_count() {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (auto& buffer : received_) {
      grpc::Slice slice;
      if (!buffer.DumpToSingleSlice(&slice).ok()) continue;
      opentelemetry::proto::collector::trace::v1::ExportTraceServiceRequest request;
      if (!request.ParseFromArray(slice.begin(), static_cast<int>(slice.size()))) continue;
      for (const auto& resource : request.resource_spans())
        for (const auto& scope : resource.scope_spans()) n += static_cast<std::size_t>(scope.spans_size());
    }
    return n;
  }

 private:
  class Export final : public grpc::ServerGenericBidiReactor {
   public:
    explicit Export(RawCollector& c) : collector_(c) {
      grpc::Slice empty;
      reply_ = grpc::ByteBuffer(&empty, 1);
      StartRead(&request_);
    }
    void OnReadDone(bool ok) override {
      if (ok) {
        std::lock_guard lock(collector_.mutex_);
        collector_.received_.push_back(std::move(request_));
      }
      StartWriteAndFinish(&reply_, grpc::WriteOptions(), grpc::Status::OK);  // an empty reply
    }
    void OnDone() override { delete this; }

   private:
    RawCollector& collector_;
    grpc::ByteBuffer request_, reply_;
  };
  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext*) override {
    return new Export(*this);
  }

  int port_ = 0;
  std::unique_ptr<grpc::Server> server_;
  std::mutex mutex_;
  std::vector<grpc::ByteBuffer> received_;
};

struct Figures {
  double seconds;      // wall time of the calls
  double cpu_seconds;  // the server's processor time over its whole life
};

double children_cpu() {
  rusage u{};
  ::getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// `calls` unary calls on 8 threads (one channel each) against a fresh server.
Figures run(const std::string& exe, const fs::path& dir, const TestCertificate& cert, const std::string& telemetry,
            int calls) {
  const double cpu_before = children_cpu();
  const int port = free_tcp_port();
  const std::string config = (dir / "server.toml").string();
  write_file(config, "[database]\nurl = \"postgres://localhost/tvk\"\n[server]\nip = \"127.0.0.1\"\nport = " +
                         std::to_string(port) + "\ncert_path = \"" + (dir / "cert.pem").string() + "\"\nkey_path = \"" +
                         (dir / "key.pem").string() + "\"\n");
  auto server = std::make_unique<Child>(std::vector<std::string>{exe, "-c", config, telemetry},
                                        std::map<std::string, std::optional<std::string>>{{"TVK_LOG", std::nullopt}});
  constexpr int kThreads = 8;
  std::vector<std::unique_ptr<tvk_borehole::BoreholeService::Stub>> stubs;
  for (int t = 0; t < kThreads; ++t) {
    grpc::SslCredentialsOptions tls;
    tls.pem_root_certs = cert.cert_pem;
    grpc::ChannelArguments args;
    args.SetInt("grpc.channel_id", t);  // one connection per thread
    auto channel = grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port), grpc::SslCredentials(tls), args);
    if (!channel->WaitForConnected(std::chrono::system_clock::now() + 10s)) return {-1, -1};
    stubs.push_back(tvk_borehole::BoreholeService::NewStub(channel));
  }
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = t; i < calls; i += kThreads) {
        grpc::ClientContext context;
        context.AddMetadata("traceparent", "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01");
        tvk_borehole::GetBoreholeCountRequest request;
        tvk_borehole::GetBoreholeCountResponse reply;
        stubs[static_cast<std::size_t>(t)]->GetBoreholeCount(&context, request, &reply);
      }
    });
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  server.reset();  // killed and reaped: its processor time is now counted
  return {seconds, children_cpu() - cpu_before};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <server executable> [calls] [rounds]\n", argv[0]);
    return 2;
  }
  const std::string exe = argv[1];
  const int calls = argc > 2 ? std::stoi(argv[2]) : 10000;
  const int rounds = argc > 3 ? std::stoi(argv[3]) : 5;
  grpc_init();
  const fs::path dir = fs::temp_directory_path() / ("tvk-calls-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const TestCertificate cert = make_self_signed("EC");
  write_file((dir / "cert.pem").string(), cert.cert_pem);
  write_file((dir / "key.pem").string(), cert.key_pem);
  RawCollector collector;

  const std::vector<std::pair<std::string, std::string>> modes = {{"off", "-t"},
                                                                  {"otlp", "-t=otlp://" + collector.endpoint()},
                                                                  {"file", "-t=file://" + (dir / "traces").string()},
                                                                  {"off2", "-t"}};
  std::vector<std::vector<double>> times(modes.size()), cpu(modes.size());
  for (int r = 0; r < rounds; ++r)  // interleaved, so that drifts of the machine hit all modes alike
    for (std::size_t m = 0; m < modes.size(); ++m) {
      const Figures f = run(exe, dir, cert, modes[m].second, calls);
      times[m].push_back(f.seconds);
      cpu[m].push_back(f.cpu_seconds);
    }
  double off = 0, off_cpu = 0;
  for (std::size_t m = 0; m < modes.size(); ++m) {
    auto& t = times[m];
    std::sort(t.begin(), t.end());
    std::sort(cpu[m].begin(), cpu[m].end());
    const double median = t[t.size() / 2];
    const double median_cpu = cpu[m][cpu[m].size() / 2];
    if (m == 0) off = median, off_cpu = median_cpu;
    std::printf(
        "%-5s %d calls: median %.3f s (%.0f calls/s), min %.3f s, max %.3f s, %+.1f%% against off; "
        "server processor time %.3f s, %+.1f%%\n",
        modes[m].first.c_str(), calls, median, calls / median, t.front(), t.back(), 100 * (median / off - 1),
        median_cpu, 100 * (median_cpu / off_cpu - 1));
  }
  std::printf("spans received by the collector: %zu\n", collector.span_count());
  if (!std::getenv("TVK_BENCH_KEEP")) fs::remove_all(dir);
  return 0;
}
