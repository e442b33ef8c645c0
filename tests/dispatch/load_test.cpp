// Load on loopback: many connections and streams of unary calls, and streams whose clients never
// read. Bounded in time.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/dispatch/slot_service.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/tls_server.h"

namespace tvk::testing {
namespace {

using namespace std::chrono_literals;
using dispatch::Status;

class LoadService final : public SlotService {
 public:
  Status get_borehole_count(CallContext&, const pb::GetBoreholeCountRequest&,
                            pb::GetBoreholeCountResponse& reply) const override {
    ++counts;
    reply.set_count(7);
    return Status::OK;
  }
  // As many boreholes of 1 KiB as the srs says.
  Status list_boreholes(CallContext&, const pb::ListBoreholesRequest& request,
                        ReplyStream<pb::Borehole>& reply) const override {
    pb::Borehole b;
    b.set_id(std::string(1024, 'b'));
    for (int i = 0, n = std::stoi(request.srs()); i < n; ++i) {
      if (!reply.write(b)) break;
    }
    return Status::OK;
  }
  mutable std::atomic<long> counts = 0;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Load : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tvk-load.XXXXXX";
    ASSERT_TRUE(::mkdtemp(tmpl));
    dir = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::shared_ptr<LoadService> service = std::make_shared<LoadService>();
  TlsTestServer server{service, TlsTestServer::Options{nullptr, 16, 2}};
  std::string dir;
};

TEST_F(Load, HundredConnectionsOfTenStreamsForTwentySecondsGiveNoError) {
  const std::string body = dir + "/count";
  std::ofstream(body, std::ios::binary).write("\0\0\0\0\0", 5);
  const int rc = run_program({"h2load", "-c", "100", "-m", "10", "-D", "20", "-d", body, "-H",
                              "content-type: application/grpc", "-H", "te: trailers",
                              "https://127.0.0.1:" + std::to_string(server.port()) +
                                  "/tvk_borehole.BoreholeService/GetBoreholeCount"},
                             dir + "/h2load.log");
  const std::string out = read_file(dir + "/h2load.log");
  ASSERT_EQ(rc, 0) << out;
  long total = 0, started = 0, done = 0, succeeded = 0, failed = -1, errored = -1, timeout = -1;
  const auto at = out.find("requests: ");
  ASSERT_NE(at, std::string::npos) << out;
  ASSERT_EQ(std::sscanf(out.c_str() + at, "requests: %ld total, %ld started, %ld done, %ld succeeded, %ld failed, %ld errored, %ld timeout",
                        &total, &started, &done, &succeeded, &failed, &errored, &timeout),
            7)
      << out;
  EXPECT_GT(done, 1000) << out;
  EXPECT_EQ(succeeded, done) << out;
  EXPECT_EQ(failed, 0) << out;
  EXPECT_EQ(errored, 0) << out;
  EXPECT_EQ(timeout, 0) << out;
  // h2load takes every HTTP 200 for a success: each done request must have reached the handler.
  EXPECT_GE(service->counts.load(), done);
}

TEST_F(Load, AThousandStreamsThatAreNeverReadLeaveOtherCallsServed) {
  // 10 connections of 100 streams, each reply 100 KiB: beyond the client's windows of 64 KiB, so each stays open.
  FILE* clients = ::popen(("/usr/bin/python3 " TVK_STALLED_STREAMS " " + std::to_string(server.port()) + " 10 100 100 " +
                           dir + "/ready")
                              .c_str(),
                          "w");
  ASSERT_NE(clients, nullptr);
  for (int i = 0; i < 600 && read_file(dir + "/ready") != "ready"; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(read_file(dir + "/ready"), "ready");
  std::this_thread::sleep_for(1s);
  auto stub = server.stub();
  for (int i = 0; i < 20; ++i) {
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + 10s);
    pb::GetBoreholeCountResponse reply;
    const grpc::Status status = stub->GetBoreholeCount(&context, pb::GetBoreholeCountRequest(), &reply);
    ASSERT_TRUE(status.ok()) << i << ": " << status.error_message();
    EXPECT_EQ(reply.count(), 7);
  }
  ::pclose(clients);  // closing its stdin ends the stalled clients
}

}  // namespace
}  // namespace tvk::testing
