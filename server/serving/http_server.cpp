/*
 * Accepts TCP connections on one io_context and serves them on another that a set of worker
 * threads runs. Each accept completes on the accepting thread, hands its socket to
 * start_connection and arms the next accept, with a growing pause while descriptors or memory are
 * short. The registry is shared with the connections, so that stopping can close those still open.
 * Stopping follows a fixed order: the accept loop, the connections, the wait for calls, then the
 * workers.
 */
#include "server/serving/http_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <asio/post.hpp>

#include "helpers/log/log.h"
#include "server/dispatch/call_observer.h"
#include "server/serving/connection.h"
#include "server/serving/connection_registry.h"

namespace tvk::serving {
namespace {

using dispatch::serving_log_target;

// The errno of a failed accept, 0 for a failure of another kind. Compared by the category's
// address: the sanitizer build cannot check a call on libstdc++'s own category object.
int accept_errno(const std::error_code& ec) {
  return &ec.category() == &asio::error::get_system_category() ? ec.value() : 0;
}

// Failures of accept that concern one client only.
bool is_transient(int error_number) {
  // An error number of 0, from a failure outside the system category, falls to the default and is
  // not transient.
  switch (error_number) {
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case ETIMEDOUT:
    case EINTR: return true;
    default: return false;
  }
}

// The acceptor must be told the protocol of a descriptor it did not open itself, so the family is
// read from the bound address.
asio::ip::tcp protocol_of(int fd) {
  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  return sa.ss_family == AF_INET6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4();
}

}  // namespace

// The work guard exists before the threads start; without it run() would return at once, as no
// connection has given it work yet.
HttpServer::HttpServer(std::size_t workers, std::shared_ptr<asio::ssl::context> tls,
                       http2::ApplicationFactory& applications, std::chrono::milliseconds idle_timeout)
    : tls_(std::move(tls)),
      applications_(applications),
      idle_timeout_(idle_timeout),
      registry_(std::make_shared<ConnectionRegistry>()),
      workers_guard_(asio::make_work_guard(workers_io_)),
      acceptor_(accept_io_),
      pause_timer_(accept_io_) {
  for (std::size_t i = 0; i < std::max<std::size_t>(workers, 1); ++i) {
    workers_.emplace_back([this] { workers_io_.run(); });
  }
}

HttpServer::~HttpServer() { stop(); }

// Takes over the listening descriptor and blocks the calling thread until the accept loop has no
// work left, which is after stop() has closed the acceptor.
void HttpServer::accept(int fd) {
  acceptor_.assign(protocol_of(fd), fd);
  accept_next();
  accept_io_.run();
}

void HttpServer::accept_in_background(int fd) {
  acceptor_.assign(protocol_of(fd), fd);
  accept_next();
  accept_thread_ = std::thread([this] { accept_io_.run(); });
}

// Arms one accept at a time. The new socket is bound to the workers' context, so its later work
// runs there, while this handler runs on the accepting thread.
void HttpServer::accept_next() {
  acceptor_.async_accept(workers_io_, [this](const std::error_code& ec, asio::ip::tcp::socket socket) {
    // Closing the acceptor cancels the pending accept; returning without a new one lets
    // accept_io_.run() end.
    if (ec && accept_errno(ec) == ECANCELED && !acceptor_.is_open()) return;  // stopped
    if (ec) {
      const int error_number = accept_errno(ec);
      const std::string text = error_number != 0 ? std::strerror(error_number) : ec.message();
      log::event(log::Level::Debug, serving_log_target, "accept loop error", {{"error", log::Display{text}}});
      if (!is_transient(error_number))
        log::event(log::Level::Trace, serving_log_target, "error accepting connection: " + text);
      if (is_resource_shortage(error_number)) {
        // The connection still waits in the backlog: accepting again at once would fail at once.
        pause_timer_.expires_after(pause_.after_failure());
        pause_timer_.async_wait([this](const std::error_code& waited) {
          // The timer may have expired just before stop() cancelled it, and its handler then sees
          // no error, so the acceptor is checked as well.
          if (!waited && acceptor_.is_open()) accept_next();  // cancelled: stopped
        });
        return;
      }
    } else {
      pause_.after_success();
      std::error_code nodelay;
      socket.set_option(asio::ip::tcp::no_delay(true), nodelay);
      if (nodelay) {
        log::event(log::Level::Warn, serving_log_target, "error trying to set TCP_NODELAY: " + nodelay.message());
      }
      start_connection(std::move(socket), tls_, applications_, registry_, idle_timeout_);
    }
    accept_next();
  });
}

std::size_t HttpServer::open_connections() const { return registry_->size(); }

// Runs its steps once; a later call, such as the destructor's, returns at once.
void HttpServer::stop(const std::function<void()>& wait_for_calls) {
  if (stopped_) return;
  stopped_ = true;
  // The acceptor and the timer belong to the accepting thread, so they are closed there and not
  // from the caller's thread.
  asio::post(accept_io_, [this] {
    std::error_code ignored;
    acceptor_.close(ignored);
    pause_timer_.cancel();
  });
  if (accept_thread_.joinable()) accept_thread_.join();
  // The closers only post work to the connections' executors, so the workers must still be running
  // here and during the wait for calls.
  registry_->close_all();
  if (wait_for_calls) wait_for_calls();
  workers_guard_.reset();
  // Ends run() even with handlers still queued; the threads are joined before their objects are
  // destroyed.
  workers_io_.stop();
  for (auto& t : workers_) t.join();
  workers_.clear();
}

}  // namespace tvk::serving
