// The transport against clients other than gRPC C++: Python's grpcio, raw TLS and HTTP/2 bytes,
// and nghttp2's command-line client.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "core/client_hold.h"
#include "core/testing/read_file.h"
#include "core/testing/wait_until.h"
#include "helpers/log/log.h"
#include "server/dispatch/testing/raw_frames.h"
#include "server/http2/testing/frame_bytes.h"
#include "tests/dispatch/slot_service.h"
#include "tests/support/deadline.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/tls_server.h"

namespace tvk::testing {
namespace {

using namespace std::chrono_literals;
using rpc::Status;
using rpc::StatusCode;

// Behaviour chosen by the request: ListBoreholes by its srs, GetBoreholeCount by metadata.
class InteropService final : public SlotService {
 public:
  Status get_borehole_count(CallContext& call, const pb::GetBoreholeCountRequest&,
                            pb::GetBoreholeCountResponse& reply) const override {
    const auto& md = call.metadata();
    if (auto it = md.find("x-count"); it != md.end()) reply.set_count(std::stoll(it->second));
    if (auto it = md.find("x-data-bin"); it != md.end()) reply.set_count(static_cast<std::int64_t>(it->second.size()));
    return Status::OK;
  }
  Status list_boreholes(CallContext&, const pb::ListBoreholesRequest& request,
                        ReplyStream<pb::Borehole>& reply) const override {
    const std::string& srs = request.srs();
    pb::Borehole b;
    if (srs.starts_with("many:")) {
      const int n = std::stoi(srs.substr(5));
      for (int i = 0; i < n; ++i) {
        b.set_id(std::to_string(i));
        if (!reply.write(b)) break;
      }
    } else if (srs == "big") {
      b.set_id(std::string(100'000, 'b'));
      for (int i = 0; i < 3; ++i) reply.write(b);
    } else if (srs == "fail-before") {
      return Status(StatusCode::NOT_FOUND, "Not found");
    } else if (srs == "fail-after") {
      reply.write(b);
      reply.write(b);
      return Status(StatusCode::INTERNAL, "Internal Error: after 100% \xc3\xa4");
    } else if (srs == "slow") {
      std::this_thread::sleep_for(300ms);
      b.set_id("slow");
      reply.write(b);
    } else {
      b.set_id("length " + std::to_string(request.ByteSizeLong()));
      reply.write(b);
    }
    return Status::OK;
  }
};

class Interop : public ::testing::Test {
 protected:
  std::shared_ptr<InteropService> service = std::make_shared<InteropService>();
  TlsTestServer server{service};
};

TEST_F(Interop, PythonGrpcioPassesEveryCase) {
  const std::string log = "/tmp/tvk-grpcio-" + std::to_string(::getpid()) + ".log";
  const int rc = run_program(
      {"/usr/bin/python3", TVK_GRPCIO_CLIENT, std::to_string(server.port()), test_tls_identity().certificate_path},
      log);
  const std::string out = read_file(log);
  std::remove(log.c_str());
  EXPECT_EQ(rc, 0) << out;
}

// A TLS client on a raw socket, offering the given ALPN list (empty: no ALPN at all).
class RawTls {
 public:
  RawTls(int port, const std::vector<std::string>& alpn) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ctx_ = SSL_CTX_new(TLS_client_method());
    ssl_ = SSL_new(ctx_);
    std::string wire;
    for (const auto& p : alpn) wire += static_cast<char>(p.size()) + p;
    if (!wire.empty()) SSL_set_alpn_protos(ssl_, reinterpret_cast<const unsigned char*>(wire.data()), wire.size());
    SSL_set_fd(ssl_, fd_);
  }
  ~RawTls() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    if (fd_ >= 0) ::close(fd_);
  }
  bool handshake() { return connected_ && SSL_connect(ssl_) == 1; }
  std::string alpn() const {
    const unsigned char* p = nullptr;
    unsigned int n = 0;
    SSL_get0_alpn_selected(ssl_, &p, &n);
    return std::string(reinterpret_cast<const char*>(p), n);
  }
  void write(const std::string& bytes) { SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())); }
  // Takes from the socket up to `most` bytes of what has arrived, as they are: the server sees its
  // peer take them, and hears nothing from it.
  std::size_t take_raw(std::size_t most) {
    char buf[64 * 1024];
    std::size_t taken = 0;
    while (taken < most) {
      const ssize_t n = ::recv(fd_, buf, std::min(sizeof buf, most - taken), MSG_DONTWAIT);
      if (n <= 0) break;
      taken += static_cast<std::size_t>(n);
    }
    return taken;
  }
  // Bytes that have arrived and that the client has not read.
  std::size_t unread() const {
    int n = 0;
    ::ioctl(fd_, FIONREAD, &n);
    return static_cast<std::size_t>(n);
  }
  // Ends the connection with a TCP reset, as a client that dies does: the server's next write to
  // it fails.
  void reset() {
    const linger abort{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(std::exchange(fd_, -1));
  }
  // Reads until the server closes (true) or the time is up (false).
  bool read_until_closed() {
    char buf[4096];
    for (int i = 0; i < 1000; ++i) {
      const int n = SSL_read(ssl_, buf, sizeof buf);
      if (n <= 0) {
        const int e = SSL_get_error(ssl_, n);
        ERR_clear_error();
        return e == SSL_ERROR_ZERO_RETURN || e == SSL_ERROR_SYSCALL || e == SSL_ERROR_SSL;
      }
    }
    return false;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
};

bool count_works(TlsTestServer& server) {
  auto stub = server.stub();
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + 10s);
  context.AddMetadata("x-count", "5");
  pb::GetBoreholeCountResponse reply;
  return stub->GetBoreholeCount(&context, pb::GetBoreholeCountRequest(), &reply).ok() && reply.count() == 5;
}

bool logged(const log::ScopedCapture& capture, log::Level level, std::string_view prefix) {
  for (const auto& e : capture.events()) {
    if (e.level == level && std::string_view(e.message).starts_with(prefix)) return true;
  }
  return false;
}

TEST_F(Interop, AlpnOffersH2OnlyAndAcceptsClientsWithoutAlpn) {
  log::ScopedCapture capture;
  struct Case {
    std::vector<std::string> offer;
    bool accepted;
    std::string selected;
  };
  const Case cases[] = {
      {{"h2"}, true, "h2"}, {{"http/1.1", "h2"}, true, "h2"}, {{"http/1.1"}, false, ""}, {{}, true, ""}};
  for (const auto& c : cases) {
    RawTls client(server.port(), c.offer);
    EXPECT_EQ(client.handshake(), c.accepted) << c.offer.size();
    if (c.accepted) {
      EXPECT_EQ(client.alpn(), c.selected);
    }
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(logged(capture, log::Level::Debug, "tls accept error"));
}

TEST_F(Interop, HttpOneAndMalformedFramesCloseOnlyTheirConnection) {
  log::ScopedCapture capture;
  {
    RawTls http1(server.port(), {});
    ASSERT_TRUE(http1.handshake());
    http1.write("POST /tvk_borehole.BoreholeService/GetBoreholeCount HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_TRUE(http1.read_until_closed());
  }
  {
    RawTls h2(server.port(), {"h2"});
    ASSERT_TRUE(h2.handshake());
    // The preface, empty SETTINGS, then a DATA frame on stream 0: a connection error.
    h2.write(std::string(http2::testing::client_preface) +
             dispatch::testing::h2_frame(dispatch::testing::kSettings, 0, 0, "") +
             dispatch::testing::h2_frame(dispatch::testing::kData, 0, 0, "x"));
    EXPECT_TRUE(h2.read_until_closed());
  }
  EXPECT_TRUE(count_works(server));
  EXPECT_TRUE(logged(capture, log::Level::Debug, "failed serving connection: "));
  EXPECT_TRUE(logged(capture, log::Level::Trace, "connection closed"));
}

TEST_F(Interop, ATcpClientThatNeverHandshakesHoldsUpNoOne) {
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(server.port()));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  EXPECT_TRUE(count_works(server));
  ::close(silent);
}

// Runs nghttp with a gRPC request of one message, sent `copies` times at once on one connection,
// and returns its verbose output. A request unanswered after 10 s is given up.
std::string nghttp_call(int port, const std::string& path, const std::string& message,
                        const std::vector<std::string>& headers, int copies = 1) {
  const std::string dir = "/tmp/tvk-nghttp-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  {
    std::ofstream body(dir + "/body", std::ios::binary);
    const char prefix[5] = {0, 0, 0, 0, static_cast<char>(message.size())};
    body.write(prefix, 5);
    body.write(message.data(), static_cast<std::streamsize>(message.size()));
  }
  std::vector<std::string> argv{
      "nghttp", "-v",          "-n", "-t", "10", "-d", dir + "/body", "-H", "content-type: application/grpc",
      "-H",     "te: trailers"};
  for (const auto& h : headers) {
    argv.push_back("-H");
    argv.push_back(h);
  }
  if (copies > 1) {
    argv.push_back("-m");
    argv.push_back(std::to_string(copies));
  }
  argv.push_back("https://127.0.0.1:" + std::to_string(port) + path);
  run_program(argv, dir + "/out");
  std::string out = read_file(dir + "/out");
  std::filesystem::remove_all(dir);
  return out;
}

TEST_F(Interop, GrpcTimeoutIsReadInTheProtocolsGrammar) {
  log::ScopedCapture capture;
  const std::string path = "/tvk_borehole.BoreholeService/ListBoreholes";
  pb::ListBoreholesRequest slow;
  slow.set_srs("slow");
  const std::string request = slow.SerializeAsString();
  struct Case {
    std::string timeout;
    std::string expected;
  };
  const Case cases[] = {
      {"1m", "grpc-status: 1\n"},  // the handler needs longer: cut off
      {"1x", "grpc-status: 0\n"},  // unreadable: no deadline
      {"30S", "grpc-status: 0\n"},
  };
  for (const auto& c : cases) {
    const std::string out = nghttp_call(server.port(), path, request, {"grpc-timeout: " + c.timeout});
    EXPECT_NE(out.find(c.expected), std::string::npos) << c.timeout << "\n" << out;
    if (c.timeout == "1m") {
      EXPECT_NE(out.find("grpc-message: Timeout expired"), std::string::npos) << out;
    }
  }
  EXPECT_TRUE(logged(capture, log::Level::Trace, "Error parsing `grpc-timeout` header \"1x\""));
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

using dispatch::testing::h2_frame;

std::string list_boreholes_frames(std::uint32_t stream, const std::string& srs, const std::string& timeout) {
  pb::ListBoreholesRequest request;
  request.set_srs(srs);
  return dispatch::testing::call_frames(stream, "ListBoreholes", request, timeout);
}

// The HTTP/2 preface, every window opened as far as it goes, and the ack of the server's SETTINGS:
// the server may send all it likes.
std::string every_window_open() {
  return std::string(http2::testing::client_preface) + dispatch::testing::open_windows() +
         h2_frame(dispatch::testing::kSettings, dispatch::testing::kAck, 0, "");
}

// Waits until the bytes that the client has not read stop growing: the server can send no more.
bool stops_growing(const RawTls& client) {
  std::size_t last = 0;
  int unchanged = 0;
  const auto end = std::chrono::steady_clock::now() + kServerWait;
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(50ms);
    const std::size_t now = client.unread();
    unchanged = now == last ? unchanged + 1 : 0;
    last = now;
    if (last > 0 && unchanged == 6) return true;
  }
  return false;
}

// GetBoreholeCount holds its blocking thread until released, and keeps what its connection says
// of the client's holding back; ListBoreholes counts its starts, but for the srs "flood", which
// keeps the same of its own connection, and its call's context, and writes 64 MiB.
class HoldingService final : public SlotService {
 public:
  Status get_borehole_count(CallContext&, const pb::GetBoreholeCountRequest&,
                            pb::GetBoreholeCountResponse&) const override {
    std::unique_lock lock(mu_);
    ++holding_;
    client_hold_ = current_client_hold();
    changed_.notify_all();
    changed_.wait_for(lock, kServerWait, [&] { return released_; });
    return Status::OK;
  }
  Status list_boreholes(CallContext& call, const pb::ListBoreholesRequest& request,
                        ReplyStream<pb::Borehole>& reply) const override {
    if (request.srs() != "flood") {
      ++started;
      return Status::OK;
    }
    {
      std::lock_guard lock(mu_);
      flood_hold_ = current_client_hold();
      flood_call_ = call;
    }
    pb::Borehole b;
    b.set_id(std::string(1 << 20, 'f'));
    for (int i = 0; i < 64 && reply.write(b); ++i) {
    }
    flooded = true;
    return Status::OK;
  }

  bool wait_holding(int n) const {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kServerWait, [&] { return holding_ == n; });
  }
  void release() const {
    std::lock_guard lock(mu_);
    released_ = true;
    changed_.notify_all();
  }
  // The hold of the last held call's connection: whether its client holds back, as it last said.
  std::shared_ptr<ClientHold> client_hold() const {
    std::lock_guard lock(mu_);
    return client_hold_;
  }
  // The same of the flood's connection.
  std::shared_ptr<ClientHold> flood_hold() const {
    std::lock_guard lock(mu_);
    return flood_hold_;
  }
  // Whether the flood's call is over: its stream closed, or its connection's session gone.
  bool flood_over() const {
    std::lock_guard lock(mu_);
    return flood_call_ && flood_call_->is_cancelled();
  }

  mutable std::atomic<int> started = 0;
  mutable std::atomic<bool> flooded = false;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  mutable int holding_ = 0;
  mutable bool released_ = false;
  mutable std::shared_ptr<ClientHold> client_hold_;
  mutable std::shared_ptr<ClientHold> flood_hold_;
  mutable std::optional<CallContext> flood_call_;
};

// Releases the held calls when the test ends, however it ends.
struct ReleaseAtEnd {
  const HoldingService& service;
  ~ReleaseAtEnd() { service.release(); }
};

// The connection looks at its socket only every 200 ms; a peer that takes some of what waited there
// takes again as soon as the write that waited for it goes on.
TEST(HoldingBack, APeerThatTakesSomeOfWhatWaitedInItsSocketTakesAgainWithinTheWrite) {
  auto service = std::make_shared<HoldingService>();
  TlsTestServer server(service);
  const ReleaseAtEnd release{*service};
  // A call that holds its turn, to read the hold its connection keeps; then a reply larger than the
  // sockets' buffers, which the client never reads through TLS, nor answers.
  RawTls client(server.port(), {"h2"});
  ASSERT_TRUE(client.handshake());
  client.write(every_window_open() +
               dispatch::testing::call_frames(1, "GetBoreholeCount", pb::GetBoreholeCountRequest()) +
               list_boreholes_frames(3, "flood", ""));
  ASSERT_TRUE(service->wait_holding(1));
  const std::shared_ptr<ClientHold> hold = service->client_hold();
  ASSERT_TRUE(hold);

  // The client holds back from a look at which its socket had taken nothing since the one before;
  // the next is 200 ms after it. Only a round whose client takes some soon after the hold began
  // tells the write's glance from that look.
  using Clock = std::chrono::steady_clock;
  constexpr auto kPrompt = 50ms;
  bool judged = false;
  for (int round = 0; round < 5 && !judged; ++round) {
    ASSERT_TRUE(wait_until([&] { return hold->held(); })) << "round " << round;
    const auto held_at = Clock::now();
    ASSERT_GT(client.take_raw(1 << 20), 0u);
    const auto took_at = Clock::now();
    ASSERT_TRUE(wait_until([&] { return !hold->held(); })) << "round " << round;
    if (took_at - held_at > kPrompt) continue;
    judged = true;
    const auto ended_after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - took_at);
    EXPECT_LT(ended_after, 200ms - 2 * kPrompt) << "the hold ended at a look, not within the write";
  }
  EXPECT_TRUE(judged) << "the client never took promptly enough to tell";
}

TEST(QueuedCalls, ThoseWhoseDeadlinePassesWhileTheyWaitForAThreadNeverRun) {
  constexpr int kThreads = 2;
  constexpr int kQueued = 4;  // on each of two connections
  auto service = std::make_shared<HoldingService>();
  TlsTestServer server(service, TlsTestServer::Options{nullptr, kThreads});
  std::vector<std::future<grpc::Status>> holders;
  const ReleaseAtEnd release{*service};

  // A connection whose client reads nothing, with its windows open wide: a reply larger than the
  // sockets' buffers fills them, and nothing more the server says on it goes out, nor closes a
  // stream there.
  RawTls stuck(server.port(), {"h2"});
  ASSERT_TRUE(stuck.handshake());
  stuck.write(every_window_open() + list_boreholes_frames(1, "flood", ""));
  ASSERT_TRUE(wait_until([&] { return service->flooded.load(); }));
  ASSERT_TRUE(stops_growing(stuck));
  // The server tells that its client holds back at its next look at the socket, up to one look
  // interval after the client's buffers stopped growing; calls that arrive before it would start.
  const std::shared_ptr<ClientHold> stuck_hold = service->flood_hold();
  ASSERT_TRUE(stuck_hold);
  ASSERT_TRUE(wait_until([&] { return stuck_hold->held(); }));

  // Every blocking thread held by a call whose deadline is far off.
  for (int i = 0; i < kThreads; ++i) {
    holders.push_back(std::async(std::launch::async, [&server] {
      auto stub = server.stub();
      grpc::ClientContext context;
      context.set_deadline(call_deadline());
      pb::GetBoreholeCountResponse reply;
      return stub->GetBoreholeCount(&context, pb::GetBoreholeCountRequest(), &reply);
    }));
  }
  ASSERT_TRUE(service->wait_holding(kThreads));

  // Calls with 100 ms to live: on the stuck connection they wait for their client to take what it
  // is sent, and take no thread; on one that reads they queue behind the held ones, and the server
  // answers each when its time is up.
  std::string calls;
  for (int i = 0; i < kQueued; ++i) calls += list_boreholes_frames(3 + 2 * i, "", "100m");
  stuck.write(calls);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(server.pool().queued_count(), 0u);
  const std::string out =
      nghttp_call(server.port(), "/tvk_borehole.BoreholeService/ListBoreholes", "", {"grpc-timeout: 100m"}, kQueued);
  EXPECT_EQ(occurrences(out, "grpc-status: 1\n"), static_cast<std::size_t>(kQueued)) << out;
  EXPECT_EQ(occurrences(out, "grpc-message: Timeout expired\n"), static_cast<std::size_t>(kQueued)) << out;
  std::this_thread::sleep_for(200ms);  // the deadlines armed first have passed as well
  EXPECT_EQ(server.pool().queued_count(), static_cast<std::size_t>(kQueued));

  service->release();
  for (auto& holder : holders) {
    const grpc::Status status = holder.get();
    EXPECT_TRUE(status.ok()) << status.error_message();
  }
  // The threads are free: the queued calls take them and find themselves ended.
  auto idle = std::async(std::launch::async, [&server] { server.pool().wait_idle(); });
  ASSERT_EQ(idle.wait_for(kServerWait), std::future_status::ready);
  EXPECT_EQ(service->started.load(), 0);
}

// A session that fails while its write waits for a client that reads nothing ends once its last
// bytes (its GOAWAY) are out. When the socket fails before they are, the log names the session's
// failure, not the socket's error alone, nor a failed handshake.
TEST(FailedSession, WhoseLastBytesCannotBeSentIsLoggedWithItsFailure) {
  const std::string failure = "HEADERS: stream id below one already used";
  log::ScopedCapture capture;
  // The connection also ends when its client has taken nothing for a look at its socket: a round
  // whose reset came after that look cannot tell, and another is run.
  bool judged = false;
  for (int round = 0; round < 3 && !judged; ++round) {
    SCOPED_TRACE(round);
    auto service = std::make_shared<HoldingService>();
    TlsTestServer server(service);
    RawTls client(server.port(), {"h2"});
    ASSERT_TRUE(client.handshake());
    client.write(every_window_open() + list_boreholes_frames(3, "flood", ""));
    ASSERT_TRUE(wait_until([&] { return service->flooded.load(); }));
    ASSERT_TRUE(stops_growing(client));
    // The client takes a little, so that the next looks find it taking, and the server fills its
    // socket again; then HEADERS on a stream id below the flood's ends the session.
    ASSERT_GT(client.take_raw(1 << 20), 0u);
    std::this_thread::sleep_for(30ms);
    client.write(dispatch::testing::call_headers(1, "GetBoreholeCount"));
    ASSERT_TRUE(wait_until([&] { return service->flood_over(); }));
    client.reset();
    ASSERT_TRUE(wait_until([&] { return server.open_connections() == 0; }));

    for (const auto& e : capture.events()) {
      const std::string failed = "failed serving connection: " + failure;
      if (e.level != log::Level::Debug || !e.message.starts_with(failed)) continue;
      const std::string rest = e.message.substr(failed.size());
      const std::string unsent = "; its last bytes were not sent: ";
      if (rest.empty()) continue;  // closed at a look
      EXPECT_TRUE(rest.starts_with(unsent) && rest.size() > unsent.size()) << e.message;
      judged = true;
    }
  }
  EXPECT_TRUE(judged) << "every connection was closed at a look before its reset";
  EXPECT_FALSE(logged(capture, log::Level::Debug, "tls accept error"));
}

}  // namespace
}  // namespace tvk::testing
