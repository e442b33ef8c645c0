#pragma once
// A raw HTTP/2 client for the benchmarks: nghttp2's client session over one blocking TLS
// connection. It reads a gRPC reply to its trailers and counts the messages by their length
// prefixes, without decoding them.

#include <cstddef>
#include <memory>
#include <string>

namespace tvk::bench {

struct RawGrpcReply {
  int http_status = 0;
  int grpc_status = -1;  // -1: no grpc-status seen
  std::size_t messages = 0;
  std::size_t bytes = 0;  // DATA payload, prefixes included
};

class RawGrpcClient {
 public:
  // Connects to 127.0.0.1:`port` (TLS, ALPN "h2", the certificate is not checked).
  explicit RawGrpcClient(int port);
  ~RawGrpcClient();
  RawGrpcClient(const RawGrpcClient&) = delete;
  RawGrpcClient& operator=(const RawGrpcClient&) = delete;

  // One call on the connection: `body` is the framed request (prefix and message).
  RawGrpcReply call(const std::string& path, const std::string& body);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// One message with its 5-byte gRPC prefix, uncompressed.
std::string grpc_frame(const std::string& message);

}  // namespace tvk::bench
