/*
 * Sends one gRPC request at a time over a blocking TLS socket and tallies the reply without
 * decoding it. The constructor connects, agrees on HTTP/2 and opens large receive windows; each
 * call then submits a request and alternates between writing what nghttp2 has queued and feeding
 * it what the socket delivers. nghttp2 reports headers, data and the stream's end through
 * callbacks, which write into the shared State that the loop watches. State holds a single
 * stream's progress, so calls on one client must not overlap.
 */
#include "bench/raw_grpc_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <nghttp2/nghttp2.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "bench/bench_support.h"

namespace tvk::bench {

struct RawGrpcClient::State {
  int fd = -1;
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  nghttp2_session* session = nullptr;
  std::int32_t stream = 0;
  bool closed = false;
  RawGrpcReply reply;
  // The message framing across DATA chunks: bytes of the current prefix, then of its body.
  unsigned char prefix[5] = {};
  // Stays between 0 and 4 from one chunk to the next, so a prefix split across DATA chunks is
  // resumed where it stopped.
  std::size_t prefix_len = 0;
  std::size_t body_left = 0;
  // The request body being sent.
  const std::string* body = nullptr;
  std::size_t body_sent = 0;

  // Walks a chunk by skipping body bytes and gathering prefix bytes. A message of 10 bytes
  // arriving as chunks of 8 and 7 bytes leaves body_left at 7 after the first chunk and 0 after
  // the second.
  void count(const std::uint8_t* p, std::size_t n) {
    reply.bytes += n;
    while (n > 0) {
      if (body_left > 0) {
        const std::size_t k = std::min(n, body_left);
        body_left -= k, p += k, n -= k;
        continue;
      }
      prefix[prefix_len++] = *p++, --n;
      if (prefix_len == 5) {
        // The length is big-endian in bytes 1 to 4; byte 0, the compression flag, is ignored. The
        // message counts as soon as its prefix is complete, so an empty one counts too.
        body_left =
            std::size_t{prefix[1]} << 24 | std::size_t{prefix[2]} << 16 | std::size_t{prefix[3]} << 8 | prefix[4];
        prefix_len = 0;
        ++reply.messages;
      }
    }
  }

  // Writes out everything the session has queued, until mem_send returns 0. Each block is written
  // before the next mem_send, which may invalidate `data`.
  void flush() {
    const std::uint8_t* data = nullptr;
    for (ssize_t n; (n = nghttp2_session_mem_send(session, &data)) != 0;) {
      if (n < 0) fail(std::string("nghttp2: ") + nghttp2_strerror(static_cast<int>(n)));
      if (SSL_write(ssl, data, static_cast<int>(n)) != n) fail("TLS write failed");
    }
  }
};

namespace {

using State = RawGrpcClient::State;

// Runs for the trailers as well as the first headers, which is how grpc-status is found after the
// messages.
int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t name_len,
              const std::uint8_t* value, std::size_t value_len, std::uint8_t, void* user) {
  auto& s = *static_cast<State*>(user);
  if (frame->hd.stream_id != s.stream) return 0;
  const std::string_view n(reinterpret_cast<const char*>(name), name_len);
  const std::string v(reinterpret_cast<const char*>(value), value_len);
  if (n == ":status") s.reply.http_status = std::atoi(v.c_str());
  if (n == "grpc-status") s.reply.grpc_status = std::atoi(v.c_str());
  return 0;
}

int on_data(nghttp2_session*, std::uint8_t, std::int32_t stream, const std::uint8_t* data, std::size_t len,
            void* user) {
  auto& s = *static_cast<State*>(user);
  if (stream == s.stream) s.count(data, len);
  return 0;
}

// Sets the flag that ends the loop in call().
int on_close(nghttp2_session*, std::int32_t stream, std::uint32_t, void* user) {
  auto& s = *static_cast<State*>(user);
  if (stream == s.stream) s.closed = true;
  return 0;
}

// nghttp2 pulls the body through this as it builds DATA frames. With 20,000 bytes and a `len` of
// 16,384 it gives 16,384, then 3,616 with the EOF flag, which ends the request's side of the
// stream.
ssize_t read_body(nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t len, std::uint32_t* flags,
                  nghttp2_data_source*, void* user) {
  auto& s = *static_cast<State*>(user);
  const std::size_t k = std::min(len, s.body->size() - s.body_sent);
  std::memcpy(buf, s.body->data() + s.body_sent, k);
  s.body_sent += k;
  if (s.body_sent == s.body->size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
  return static_cast<ssize_t>(k);
}

// The texts must outlive the call: literals or the caller's strings.
nghttp2_nv header(std::string_view name, std::string_view value) {
  return {reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
          reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
          NGHTTP2_NV_FLAG_NONE};
}

}  // namespace

RawGrpcClient::RawGrpcClient(int port) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s.fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) fail("connect failed");
  const int one = 1;
  ::setsockopt(s.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  s.ctx = SSL_CTX_new(TLS_client_method());
  // ALPN's wire form puts a length byte before each name: 2, then "h2".
  static const unsigned char alpn[] = {2, 'h', '2'};
  SSL_CTX_set_alpn_protos(s.ctx, alpn, sizeof alpn);
  s.ssl = SSL_new(s.ctx);
  SSL_set_fd(s.ssl, s.fd);
  if (SSL_connect(s.ssl) != 1) fail("TLS handshake failed");

  nghttp2_session_callbacks* cb = nullptr;
  nghttp2_session_callbacks_new(&cb);
  nghttp2_session_callbacks_set_on_header_callback(cb, on_header);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cb, on_data);
  nghttp2_session_callbacks_set_on_stream_close_callback(cb, on_close);
  // The session keeps &s for its callbacks; State lives on the heap behind state_, so the address
  // stays good.
  nghttp2_session_client_new(&s.session, cb, &s);
  nghttp2_session_callbacks_del(cb);
  // Windows as large as h2load's, so that flow control never waits on this client.
  const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, (1u << 30) - 1}};
  nghttp2_submit_settings(s.session, NGHTTP2_FLAG_NONE, settings, 1);
  // Stream 0 means the whole connection. The setting above changes only the windows of streams, so
  // without this line the connection's default of 65,535 bytes would still hold the server back.
  nghttp2_session_set_local_window_size(s.session, NGHTTP2_FLAG_NONE, 0, (1 << 30) - 1);
  s.flush();
}

// The socket is closed separately, since SSL_set_fd leaves its ownership with the caller.
RawGrpcClient::~RawGrpcClient() {
  nghttp2_session_del(state_->session);
  SSL_free(state_->ssl);
  SSL_CTX_free(state_->ctx);
  ::close(state_->fd);
}

RawGrpcReply RawGrpcClient::call(const std::string& path, const std::string& body) {
  State& s = *state_;
  s.reply = {};
  s.closed = false;
  // Framing left over from the last reply would misread this one's first bytes as body or as part
  // of a prefix.
  s.prefix_len = s.body_left = s.body_sent = 0;
  s.body = &body;
  const nghttp2_nv headers[] = {header(":method", "POST"),
                                header(":scheme", "https"),
                                header(":authority", "127.0.0.1"),
                                header(":path", path),
                                header("content-type", "application/grpc"),
                                header("te", "trailers")};
  nghttp2_data_provider provider{};
  provider.read_callback = read_body;
  // Only queues the request and returns its stream id, or a negative error code; nothing is sent
  // before the flush below.
  s.stream = nghttp2_submit_request(s.session, nullptr, headers, std::size(headers), &provider, nullptr);
  if (s.stream < 0) fail("nghttp2_submit_request failed");
  std::vector<std::uint8_t> buffer(1 << 16);
  while (!s.closed) {
    // Flushing comes before the blocking read: otherwise the request would stay queued and both
    // sides would wait for each other.
    s.flush();
    const int n = SSL_read(s.ssl, buffer.data(), static_cast<int>(buffer.size()));
    if (n <= 0) fail("the connection closed before the stream ended");
    if (nghttp2_session_mem_recv(s.session, buffer.data(), static_cast<std::size_t>(n)) < 0) fail("bad HTTP/2 input");
  }
  s.flush();  // window updates
  return s.reply;
}

// Byte 0 stays 0 for "not compressed", and the length follows with its highest byte first: 300
// bytes give 0, 0, 0, 1, 44.
std::string grpc_frame(const std::string& message) {
  std::string framed(5, '\0');
  const auto n = static_cast<std::uint32_t>(message.size());
  for (int i = 0; i < 4; ++i) framed[static_cast<std::size_t>(1 + i)] = static_cast<char>(n >> (24 - 8 * i));
  return framed + message;
}

}  // namespace tvk::bench
