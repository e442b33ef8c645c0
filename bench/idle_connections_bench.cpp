// The server's memory per idle TLS connection: a child process opens 1,000 connections to the
// server in this process, each of which completes its handshake, the HTTP/2 preface and the
// SETTINGS exchange and then waits; the growth of this process's resident memory (after
// the allocators gave their free memory back on both sides) divided by the connections. Then the same for 100
// connections that made 2,000 unary calls each before they went idle. Loopback only; every run is bounded.
//
//   build/rel/bench/tvk_idle_connections_bench [connections] [rounds]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/send_only_service.h"
#include "helpers/runtime/process_memory.h"
#include "server/http2/testing/frame_bytes.h"

namespace {

using tvk::bench::fail;
using tvk::http2::testing::client_preface;
using tvk::http2::testing::Frame;
using tvk::http2::testing::h2_frame;
using tvk::http2::testing::take_frame;

long rss_kib() {
  std::ifstream in("/proc/self/statm");
  long size = 0, resident = 0;
  in >> size >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

bool write_all(SSL* ssl, std::string_view bytes) {
  return SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
}

// Reads from `ssl` into `in` and hands each whole frame to `frame` until it says it has had
// enough (false); a frame cut short waits in `in` for the next read.
template <class OnFrame>
bool read_frames(SSL* ssl, std::string& in, OnFrame frame) {
  char buf[16384];
  for (;;) {
    const int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) return false;
    in.append(buf, static_cast<std::size_t>(n));
    std::string_view rest = in;
    bool more = true;
    while (more) {
      const auto f = take_frame(rest);
      if (!f) break;
      more = frame(*f);
    }
    in.erase(0, in.size() - rest.size());
    if (!more) return true;
  }
}

// Reads frames until the server's SETTINGS and its acknowledgement of ours have arrived.
bool await_settings(SSL* ssl) {
  std::string in;
  bool settings = false, ack = false;
  return read_frames(ssl, in, [&](const Frame& f) {
    if (f.type == 0x4) (f.flags & 0x1 ? ack : settings) = true;
    return !settings || !ack;
  });
}

// Counts the ends of the server's streams (a HEADERS frame with END_STREAM) until `calls` arrived.
bool await_ends(SSL* ssl, int calls) {
  std::string in;
  return read_frames(ssl, in, [&](const Frame& f) {
    if (f.type == 0x1 && (f.flags & 0x1)) --calls;
    return calls > 0;
  });
}

// `calls` GetBoreholeCount calls, 100 at a time, on streams from 1 on.
bool make_calls(SSL* ssl, int calls) {
  const std::string path = "/tvk_borehole.BoreholeService/GetBoreholeCount";
  // HPACK without the dynamic table: POST, https, the path, authority "t", content-type, te.
  using namespace std::string_literals;
  const std::string block = "\x83\x87\x04"s + char(path.size()) + path + "\x01\x01t\x0f\x10\x10"s + "application/grpc" +
                            "\x00\x02te\x08trailers"s;
  if (!write_all(ssl, h2_frame(0x8, 0, 0, std::string("\x7f\xff\x00\x00", 4)))) return false;  // connection window
  std::uint32_t stream = 1;
  for (int done = 0; done < calls;) {
    const int batch = std::min(100, calls - done);
    std::string out;
    for (int i = 0; i < batch; ++i, stream += 2)
      out += h2_frame(0x1, 0x4, stream, block) + h2_frame(0x0, 0x1, stream, std::string(5, '\0'));
    if (!write_all(ssl, out) || !await_ends(ssl, batch)) {
      std::fprintf(stderr, "calls failed after %d\n", done);
      return false;
    }
    done += batch;
  }
  return true;
}

// The child: `connections` HTTP/2 connections to 127.0.0.1:`port` that make `calls` calls each and
// then wait; one byte to `ready` once they all do, then they stay until a byte (or the end) arrives
// on `done`.
[[noreturn]] void run_clients(int port, int connections, int calls, int ready, int done) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_alpn_protos(ctx, reinterpret_cast<const unsigned char*>("\x02h2"), 3);
  const std::string preface = std::string(client_preface) + h2_frame(0x4, 0, 0, "");
  const std::string settings_ack = h2_frame(0x4, 0x1, 0, "");
  std::vector<SSL*> open;
  for (int i = 0; i < connections; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::_Exit(2);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) != 1 || !write_all(ssl, preface) || !await_settings(ssl) || !write_all(ssl, settings_ack) ||
        !make_calls(ssl, calls))
      std::_Exit(3);
    open.push_back(ssl);
  }
  char c = 'r';
  if (::write(ready, &c, 1) != 1) std::_Exit(4);
  (void)::read(done, &c, 1);
  std::_Exit(0);
}

// The growth of this process's memory per connection while `connections` idle ones are open, in KiB.
double idle_connection_kib(int port, int connections, int calls = 0) {
  int ready[2], done[2];
  if (::pipe(ready) != 0 || ::pipe(done) != 0) fail("pipe");
  // The clients run in a program of their own: a forked copy of this one could find OpenSSL's or
  // the allocator's locks taken by the server's threads.
  const std::vector<std::string> args{"--clients",           std::to_string(port),     std::to_string(connections),
                                      std::to_string(calls), std::to_string(ready[1]), std::to_string(done[0])};
  std::vector<char*> argv{const_cast<char*>("/proc/self/exe")};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  tvk::runtime::return_freed_memory();
  const long before = rss_kib();
  const pid_t child = ::fork();
  if (child < 0) fail("fork");
  if (child == 0) {
    ::close(ready[0]);
    ::close(done[1]);
    ::execv("/proc/self/exe", argv.data());
    std::_Exit(5);
  }
  ::close(ready[1]);
  ::close(done[0]);
  char c = 0;
  if (::read(ready[0], &c, 1) != 1) fail("the idle clients did not connect");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the server reads their last SETTINGS ACK
  tvk::runtime::return_freed_memory();
  const long during = rss_kib();
  ::close(done[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(ready[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("the idle clients failed");
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the server closes its side
  return double(during - before) / connections;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 7 && std::string(argv[1]) == "--clients")
    run_clients(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]));
  const int connections = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1'000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  tvk::testing::TlsTestServer::Options options;
  options.dispatch_threads = 2;
  tvk::testing::TlsTestServer server(std::make_shared<tvk::bench::SendOnly>(std::vector<tvk_borehole::Borehole>{}),
                                     options);
  (void)idle_connection_kib(server.port(), 20);  // warm-up: what the first connections allocate once
  std::vector<double> kib, used_kib;
  for (int round = 0; round < rounds; ++round) kib.push_back(idle_connection_kib(server.port(), connections));
  for (int round = 0; round < rounds; ++round) used_kib.push_back(idle_connection_kib(server.port(), 100, 2'000));
  tvk::bench::print_row("memory per idle TLS connection (" + std::to_string(connections) + " connections)", kib, "KiB");
  tvk::bench::print_row("the same after 2,000 calls each (100 connections)", used_kib, "KiB");
  return 0;
}
