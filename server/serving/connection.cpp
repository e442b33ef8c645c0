#include "server/serving/connection.h"

#include <array>
#include <string>

#include <asio/bind_executor.hpp>
#include <asio/post.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/write.hpp>

#include "helpers/log/log.h"
#include "server/dispatch/call_observer.h"
#include "server/http2/server_session.h"
#include "server/serving/connection_registry.h"

namespace tvk::server {
namespace {

using Strand = asio::strand<asio::any_io_executor>;
using dispatch::serving_log_target;

// What one write to the socket gathers at most.
constexpr std::size_t write_batch = 256 * 1024;

class Connection;

class StrandExecutor final : public http2::SessionExecutor {
 public:
  StrandExecutor(Strand strand, std::weak_ptr<Connection> connection, std::string peer)
      : strand_(std::move(strand)), connection_(std::move(connection)), peer_(std::move(peer)) {}
  void post(std::function<void(http2::ServerSession&)> work) override;
  void post_after(std::chrono::nanoseconds delay, std::function<void(http2::ServerSession&)> work) override;
  std::string peer() const override { return peer_; }

 private:
  Strand strand_;
  std::weak_ptr<Connection> connection_;
  const std::string peer_;
};

class Connection final : public std::enable_shared_from_this<Connection> {
 public:
  Connection(asio::ip::tcp::socket socket, std::shared_ptr<asio::ssl::context> tls, http2::Application& application,
             std::shared_ptr<ConnectionRegistry> registry)
      : strand_(asio::make_strand(socket.get_executor())),
        tls_(std::move(tls)),
        stream_(std::move(socket), *tls_),
        application_(application),
        registry_(std::move(registry)) {}

  void start() {
    registry_id_ = registry_->add([weak = weak_from_this(), strand = strand_] {
      asio::post(strand, [weak] {
        if (auto self = weak.lock()) self->close(std::nullopt);
      });
    });
    asio::post(strand_, [self = shared_from_this()] { self->handshake(); });
  }

  // Runs posted work on the session, on the strand.
  void run(const std::function<void(http2::ServerSession&)>& work) {
    if (!session_) return;
    work(*session_);
    flush();
  }

  Strand& strand() { return strand_; }

 private:
  void handshake() {
    stream_.async_handshake(asio::ssl::stream_base::server,
                            asio::bind_executor(strand_, [self = shared_from_this()](const std::error_code& ec) {
                              self->handshake_done(ec);
                            }));
  }

  void handshake_done(const std::error_code& ec) {
    if (closed_) return;
    if (ec) {
      log::event(log::Level::Debug, serving_log_target, "tls accept error", {{"error", log::Display{ec.message()}}});
      closed_ = true;
      drop();
      return;
    }
    log::event(log::Level::Trace, serving_log_target, "connection accepted");
    executor_ = std::make_shared<StrandExecutor>(strand_, weak_from_this(), peer_text());
    session_ = std::make_unique<http2::ServerSession>(application_, executor_);
    read();
    flush();
  }

  std::string peer_text() const {
    std::error_code ec;
    const auto endpoint = stream_.lowest_layer().remote_endpoint(ec);
    if (ec) return {};
    const auto address = endpoint.address();
    return (address.is_v6() ? "[" + address.to_string() + "]" : address.to_string()) + ":" +
           std::to_string(endpoint.port());
  }

  void read() {
    stream_.async_read_some(asio::buffer(read_buffer_),
                            asio::bind_executor(strand_, [self = shared_from_this()](const std::error_code& ec,
                                                                                      std::size_t n) {
                              self->received(ec, n);
                            }));
  }

  void received(const std::error_code& ec, std::size_t n) {
    if (closed_) return;
    if (ec) {
      // A client that closes, with or without a TLS close, has simply gone.
      const bool clean = ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
      close(clean ? std::nullopt : std::optional<std::string>(ec.message()));
      return;
    }
    if (auto r = session_->receive({read_buffer_.data(), n}); !r) {
      failure_ = r.error().message;
      finishing_ = true;  // what the session still has to say (a GOAWAY) goes out first
      flush();
      return;
    }
    flush();
    if (!closed_ && !finishing_) read();
  }

  void flush() {
    if (closed_ || writing_ || !session_) return;
    out_.clear();
    if (auto r = session_->send(out_, write_batch); !r) {
      close(r.error().message);
      return;
    }
    if (out_.empty()) {
      if (finishing_ || (!session_->wants_read() && !session_->wants_write())) {
        close(failure_ ? failure_ : session_->failure());
      }
      return;
    }
    writing_ = true;
    asio::async_write(stream_, asio::buffer(out_),
                      asio::bind_executor(strand_, [self = shared_from_this()](const std::error_code& ec, std::size_t) {
                        self->written(ec);
                      }));
  }

  void written(const std::error_code& ec) {
    writing_ = false;
    if (closed_) return;
    if (ec) {
      close(ec.message());
      return;
    }
    flush();
  }

  void close(std::optional<std::string> failure) {
    if (closed_) return;
    closed_ = true;
    if (failure) log::event(log::Level::Debug, serving_log_target, "failed serving connection: " + *failure);
    log::event(log::Level::Trace, serving_log_target, "connection closed");
    session_.reset();  // the streams still open hear that they are gone
    drop();
  }

  void drop() {
    std::error_code ignored;
    stream_.lowest_layer().shutdown(asio::socket_base::shutdown_both, ignored);
    stream_.lowest_layer().close(ignored);
    registry_->remove(registry_id_);
  }

  Strand strand_;
  std::shared_ptr<asio::ssl::context> tls_;
  asio::ssl::stream<asio::ip::tcp::socket> stream_;
  http2::Application& application_;
  std::shared_ptr<ConnectionRegistry> registry_;
  std::size_t registry_id_ = 0;
  std::shared_ptr<StrandExecutor> executor_;
  std::unique_ptr<http2::ServerSession> session_;
  std::array<char, 16 * 1024> read_buffer_{};
  std::string out_;
  bool writing_ = false;
  bool finishing_ = false;
  bool closed_ = false;
  std::optional<std::string> failure_;
};

void StrandExecutor::post(std::function<void(http2::ServerSession&)> work) {
  asio::post(strand_, [connection = connection_, work = std::move(work)] {
    if (auto c = connection.lock()) c->run(work);
  });
}

void StrandExecutor::post_after(std::chrono::nanoseconds delay, std::function<void(http2::ServerSession&)> work) {
  auto timer = std::make_shared<asio::steady_timer>(strand_, delay);
  timer->async_wait([timer, connection = connection_, work = std::move(work)](const std::error_code& ec) {
    if (ec) return;
    if (auto c = connection.lock()) c->run(work);
  });
}

}  // namespace

void start_connection(asio::ip::tcp::socket socket, std::shared_ptr<asio::ssl::context> tls,
                      http2::Application& application, std::shared_ptr<ConnectionRegistry> registry) {
  auto connection = std::make_shared<Connection>(std::move(socket), std::move(tls), application, std::move(registry));
  connection->start();
}

}  // namespace tvk::server
