// The server program at its open-file limit: more clients connect than it may have files open, and
// the accept loop waits between the accepts that fail instead of spinning, while the connections
// it has go on. The sanitizers need files of their own to check the server's calls, which they
// cannot open at the limit: CI runs this on the Release build, with the memory tests.

#include <arpa/inet.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "tests/server/child_process.h"
#include "tests/server/server_files.h"
#include "tvk_borehole.grpc.pb.h"

namespace tvk::testing {
namespace {

using namespace std::chrono_literals;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

TEST(OpenFilesProcess, TheAcceptLoopWaitsInsteadOfSpinningAndServesAgainOnceFilesAreFree) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers cannot check the server's calls at its file limit";
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  grpc_init();  // once per process in effect; never shut down
  const ServerFiles files = write_server_files("tvk-open-files", "postgres://u:secret@localhost/tvk");
  // No console output: a log line for each failed accept would fill the pipe that nothing reads.
  Child server({"/usr/bin/prlimit", "--nofile=96:96", TVK_SERVER_EXE, "-c", files.config, "-t"},
               {{"TVK_LOG", std::nullopt}});
  int probe = -1;
  for (int i = 0; i < 200 && (probe = connect_to(files.port)) < 0; ++i) std::this_thread::sleep_for(25ms);
  ASSERT_GE(probe, 0);
  ::close(probe);

  // Those the server accepts hold a file each in their handshake; the rest wait in the backlog,
  // and every accept fails for want of files.
  std::vector<int> held;
  for (int i = 0; i < 120; ++i) {  // within the listen backlog besides those accepted
    const int fd = connect_to(files.port);
    ASSERT_GE(fd, 0) << "connection " << i << ": " << std::strerror(errno);
    held.push_back(fd);
  }
  std::this_thread::sleep_for(300ms);
  const auto before = processor_time(server.pid());
  std::this_thread::sleep_for(1s);
  const auto used = processor_time(server.pid()) - before;
  EXPECT_LT(used, 300ms) << "the server used " << used.count() << " ms of processor time in 1 s";
  for (int fd : held) ::close(fd);

  // Once they are gone a new client is served, within the longest pause.
  grpc::SslCredentialsOptions tls;
  tls.pem_root_certs = files.cert.cert_pem;
  auto stub = tvk_borehole::BoreholeService::NewStub(
      grpc::CreateChannel("127.0.0.1:" + std::to_string(files.port), grpc::SslCredentials(tls)));
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + 10s);
  tvk_borehole::GetBoreholeCountRequest request;  // without credentials: refused before any query
  tvk_borehole::GetBoreholeCountResponse reply;
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(stub->GetBoreholeCount(&context, request, &reply).error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 3s);
  server.kill();
  std::filesystem::remove_all(files.dir);
}

}  // namespace
}  // namespace tvk::testing
