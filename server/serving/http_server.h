#pragma once
// The HTTP/2 server: an accept loop on the thread that runs it, and the connections (handshakes,
// HTTP/2 sessions) on a pool of worker threads.

#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/steady_timer.hpp>

#include "server/http2/connection_window.h"
#include "server/serving/accept_pause.h"

namespace tvk::http2 {
class ApplicationFactory;
}

namespace tvk::serving {

class ConnectionRegistry;

class HttpServer {
 public:
  // Starts `workers` threads for the connections. `applications` makes what serves each
  // connection's streams and must outlive the server. A connection whose socket takes nothing of
  // what waits for it for `idle_timeout` is closed.
  HttpServer(std::size_t workers, std::shared_ptr<asio::ssl::context> tls, http2::ApplicationFactory& applications,
             std::chrono::milliseconds idle_timeout = http2::peer_idle_timeout);
  // Stops (see stop()) without waiting for calls.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Accepts on the bound, listening socket `fd` (taken over) until stop(); runs the accept loop
  // on the calling thread and returns only after stop().
  void accept(int fd);
  // The same on a thread of the server's own.
  void accept_in_background(int fd);

  // Ends accepting, closes every connection (their calls see that they are gone), runs
  // `wait_for_calls` while the workers still run, then ends the workers.
  void stop(const std::function<void()>& wait_for_calls = {});

  // The connections open now, from their acceptance to their close.
  std::size_t open_connections() const;

 private:
  void accept_next();

  std::shared_ptr<asio::ssl::context> tls_;
  http2::ApplicationFactory& applications_;
  const std::chrono::milliseconds idle_timeout_;
  std::shared_ptr<ConnectionRegistry> registry_;
  asio::io_context workers_io_;
  asio::executor_work_guard<asio::io_context::executor_type> workers_guard_;
  std::vector<std::thread> workers_;
  asio::io_context accept_io_;
  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer pause_timer_;  // the accept loop's, like pause_
  AcceptPause pause_;
  std::thread accept_thread_;
  bool stopped_ = false;
};

}  // namespace tvk::serving
