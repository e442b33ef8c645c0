// The server program serving over TLS as a real process: calls arrive inside the span `request`
// joined to the caller's trace, and the request-tracing events appear on the console.

#include <arpa/inet.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "tests/server/child_process.h"
#include "tests/server/server_files.h"
#include "tvk_borehole.grpc.pb.h"

namespace tvk::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool accepts_connections(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  ::close(fd);
  return ok;
}

class ServingProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    grpc_init();  // once per process in effect; never shut down
    files_ = write_server_files("tvk-serving", "postgres://u:secret@localhost/tvk");
    const std::string& config = files_.config;
    server_ = std::make_unique<Child>(std::vector<std::string>{TVK_SERVER_EXE, "-c", config, "-t"},
                                      std::map<std::string, std::optional<std::string>>{
                                          {"TVK_LOG", "tvk_helper=info,tvk_borehole_server=debug"}, {"NO_COLOR", "1"}});
    for (int i = 0; i < 200 && !accepts_connections(files_.port); ++i) std::this_thread::sleep_for(25ms);
    ASSERT_TRUE(accepts_connections(files_.port));
  }
  void TearDown() override {
    server_.reset();
    fs::remove_all(files_.dir);
  }

  std::unique_ptr<tvk_borehole::BoreholeService::Stub> stub() const {
    grpc::SslCredentialsOptions tls;
    tls.pem_root_certs = files_.cert.cert_pem;
    auto channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(files_.port), grpc::SslCredentials(tls));
    return tvk_borehole::BoreholeService::NewStub(channel);
  }

  ServerFiles files_;
  std::unique_ptr<Child> server_;
};

TEST_F(ServingProcess, CallsRunInsideTheRequestSpanOfTheCallersTrace) {
  const std::string trace_id = "4bf92f3577b34da6a3ce929d0e0e4736";
  {
    grpc::ClientContext context;
    context.AddMetadata("traceparent", "00-" + trace_id + "-00f067aa0ba902b7-01");
    context.set_deadline(std::chrono::system_clock::now() + 10s);
    tvk_borehole::ListBoreholesRequest request;  // without credentials: refused before any query
    auto reader = stub()->ListBoreholes(&context, request);
    tvk_borehole::Borehole item;
    EXPECT_FALSE(reader->Read(&item));
    EXPECT_EQ(reader->Finish().error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  }
  {
    grpc::ClientContext context;  // no traceparent: a new trace
    tvk_borehole::GetBoreholeCountRequest request;
    tvk_borehole::GetBoreholeCountResponse reply;
    EXPECT_EQ(stub()->GetBoreholeCount(&context, request, &reply).error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  }
  const std::string span = "request{method=POST uri=https://127.0.0.1:" + std::to_string(files_.port) +
                           "/tvk_borehole.BoreholeService/ListBoreholes version=HTTP/2.0 otel.kind=Server "
                           "otel.name=\"/tvk_borehole.BoreholeService/ListBoreholes\" trace_id=" +
                           trace_id + "}: ";
  const std::string failed =
      " ERROR " + span + "tvk_borehole_server::serving: response failed classification=Code: 3 latency=";
  ASSERT_TRUE(server_->wait_for_stdout("GetBoreholeCount", 10s));
  ASSERT_TRUE(server_->wait_for_stdout("response failed", 10s));
  auto result = server_->kill();
  // Each line: time, level, span chain, target, message and fields.
  EXPECT_NE(result.out.find(" DEBUG " + span + "tvk_borehole_server::serving: finished processing request latency="),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find(failed), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("otel.name=\"/tvk_borehole.BoreholeService/GetBoreholeCount\" trace_id=" +
                            std::string(32, '0') + "}: "),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.out.find('\x1b'), std::string::npos);  // NO_COLOR
  for (std::size_t start = 0; start < result.out.size();) {
    const auto end = result.out.find('\n', start);
    const std::string line = result.out.substr(start, end - start);
    ASSERT_GE(line.size(), 34u) << line;
    EXPECT_EQ(line[4], '-');
    EXPECT_EQ(line[10], 'T');
    EXPECT_EQ(line.substr(26, 2), "Z ") << line;
    start = end + 1;
  }
}

}  // namespace
}  // namespace tvk::testing
