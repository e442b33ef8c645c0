#pragma once
// One accepted connection: its TLS handshake, then HTTP/2 on the TLS stream until either side
// ends it. Everything of a connection runs one task at a time on its serial executor: on the worker
// threads, or on a handler's thread that ends its call while the connection is free.

#include <chrono>
#include <memory>

#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>

namespace tvk::http2 {
class ApplicationFactory;
}

namespace tvk::serving {

class ConnectionRegistry;

// Starts the handshake and serving of `socket` on its executor, with an application of its own
// from `applications`. The connection keeps itself alive until it is closed, and stays listed in
// `registry` meanwhile. It reads no more of a peer that leaves what it is owed untaken, and it is
// closed once its peer has taken nothing of what waits for it for `idle_timeout`.
void start_connection(asio::ip::tcp::socket socket, std::shared_ptr<asio::ssl::context> tls,
                      http2::ApplicationFactory& applications, std::shared_ptr<ConnectionRegistry> registry,
                      std::chrono::milliseconds idle_timeout);

}  // namespace tvk::serving
