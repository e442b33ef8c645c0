#include "server/serving/connection.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <array>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <string>

#include <asio/ssl/error.hpp>
#include <asio/steady_timer.hpp>

#include "helpers/log/log.h"
#include "server/dispatch/call_observer.h"
#include "server/http2/server_session.h"
#include "server/serving/connection_registry.h"
#include "server/serving/peer_watch.h"
#include "server/serving/serial_executor.h"

namespace tvk::serving {
namespace {

using dispatch::serving_log_target;

// What one write to the socket gathers at most.
constexpr std::size_t write_batch = 256 * 1024;
// How often a connection looks whether its peer takes what waits for it in the socket.
constexpr auto peer_look_interval = std::chrono::milliseconds(200);

// Decrypted bytes go from here into the session at once, so a connection holds no read buffer.
thread_local std::array<char, 16 * 1024> read_buffer;

// What one OpenSSL call on a non-blocking socket came to: bytes, a wait for the socket, or an error
// (in the terms of asio's TLS stream: eof for a TLS close, stream_truncated for a plain one).
struct TlsStep {
  int bytes = 0;
  std::optional<asio::socket_base::wait_type> wait;
  std::error_code error;
};

template <class Call>
TlsStep tls_step(SSL* ssl, Call call) {
  ERR_clear_error();  // the thread's queue may hold what another connection left
  errno = 0;
  const int result = call(ssl);
  const int saved_errno = errno;
  if (result > 0) return {result, std::nullopt, {}};
  const int kind = SSL_get_error(ssl, result);
  const unsigned long queued = ERR_get_error();
  ERR_clear_error();
  switch (kind) {
    case SSL_ERROR_WANT_READ: return {0, asio::socket_base::wait_read, {}};
    case SSL_ERROR_WANT_WRITE: return {0, asio::socket_base::wait_write, {}};
    case SSL_ERROR_ZERO_RETURN: return {0, std::nullopt, asio::error::eof};
    case SSL_ERROR_SYSCALL:
      if (queued == 0) {
        if (saved_errno == 0) return {0, std::nullopt, asio::ssl::error::stream_truncated};
        return {0, std::nullopt, std::error_code(saved_errno, asio::error::get_system_category())};
      }
      break;
    default:
      if (ERR_GET_REASON(queued) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
        return {0, std::nullopt, asio::ssl::error::stream_truncated};
  }
  return {0, std::nullopt, std::error_code(static_cast<int>(queued), asio::error::get_ssl_category())};
}

using Ssl = std::unique_ptr<SSL, decltype(&SSL_free)>;

// OpenSSL's socket BIO writes with write(), which raises SIGPIPE on a connection the peer reset;
// this one sends with MSG_NOSIGNAL, as asio does. Its data is the descriptor.
int socket_of(BIO* bio) { return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio))); }

int socket_bio_result(BIO* bio, ssize_t n, bool reading) {
  BIO_clear_retry_flags(bio);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    if (reading)
      BIO_set_retry_read(bio);
    else
      BIO_set_retry_write(bio);
  }
  return static_cast<int>(n);
}

const BIO_METHOD* socket_bio_method() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tvk socket");
    BIO_meth_set_write(m, [](BIO* bio, const char* data, int n) {
      return socket_bio_result(bio, ::send(socket_of(bio), data, static_cast<std::size_t>(n), MSG_NOSIGNAL), false);
    });
    BIO_meth_set_read(m, [](BIO* bio, char* data, int n) {
      return socket_bio_result(bio, ::recv(socket_of(bio), data, static_cast<std::size_t>(n), 0), true);
    });
    BIO_meth_set_ctrl(m, [](BIO*, int command, long, void*) -> long { return command == BIO_CTRL_FLUSH ? 1 : 0; });
    return m;
  }();
  return method;
}

class Connection;

// The session's work runs as the connection's own, on its serial executor.
class ConnectionSessionExecutor final : public http2::SessionExecutor {
 public:
  ConnectionSessionExecutor(std::shared_ptr<SerialExecutor> serial, asio::any_io_executor workers,
                            std::weak_ptr<Connection> connection, std::string peer)
      : serial_(std::move(serial)),
        workers_(std::move(workers)),
        connection_(std::move(connection)),
        peer_(std::move(peer)) {}
  void post(std::function<void(http2::ServerSession&)> work) override;
  void run_or_post(std::function<void(http2::ServerSession&)> work) override;
  std::unique_ptr<http2::DelayedWork> post_after(std::chrono::nanoseconds delay,
                                                 std::function<void(http2::ServerSession&)> work) override;
  std::string peer() const override { return peer_; }
  bool is_current() const override { return serial_->running_in_this_thread(); }

 private:
  runtime::Task on_connection(std::function<void(http2::ServerSession&)> work) const;

  const std::shared_ptr<SerialExecutor> serial_;
  const asio::any_io_executor workers_;
  const std::weak_ptr<Connection> connection_;
  const std::string peer_;
};

class Connection final : public std::enable_shared_from_this<Connection> {
 public:
  Connection(asio::ip::tcp::socket socket, std::shared_ptr<asio::ssl::context> tls,
             http2::ApplicationFactory& applications, std::shared_ptr<ConnectionRegistry> registry,
             std::chrono::milliseconds idle_timeout)
      : serial_(std::make_shared<SerialExecutor>(socket.get_executor())),
        socket_(std::move(socket)),
        ssl_(SSL_new(tls->native_handle()), SSL_free),
        applications_(applications),
        registry_(std::move(registry)),
        idle_timeout_(idle_timeout),
        peer_timer_(socket_.get_executor()) {}

  void start() {
    registry_id_ = registry_->add([weak = weak_from_this(), serial = serial_] {
      serial->post([weak] {
        if (auto self = weak.lock()) self->close(std::nullopt);
      });
    });
    serial_->post([self = shared_from_this()] { self->handshake(); });
  }

  // Runs posted work on the session, on the connection's serial executor.
  void run(const std::function<void(http2::ServerSession&)>& work) {
    if (!session_) return;
    work(*session_);
    flush();
  }

 private:
  // OpenSSL reads and writes the socket itself, so that an idle
  // connection holds no record buffers: asio's TLS stream keeps four of 17 KiB per connection, while
  // OpenSSL with SSL_MODE_RELEASE_BUFFERS (set on the context) frees its own between records.
  void handshake() {
    std::error_code ec;
    socket_.non_blocking(true, ec);
    BIO* bio = ec || !ssl_ ? nullptr : BIO_new(socket_bio_method());
    if (!bio) {
      handshake_done(ec ? ec : std::make_error_code(std::errc::not_enough_memory));
      return;
    }
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(socket_.native_handle())));
    BIO_set_init(bio, 1);
    SSL_set_bio(ssl_.get(), bio, bio);
    SSL_set_mode(ssl_.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_set_read_ahead(ssl_.get(), 1);  // one read() for what has arrived, not two per record
    SSL_set_accept_state(ssl_.get());
    continue_handshake();
  }

  void continue_handshake() {
    if (closed_) return;
    const TlsStep step = tls_step(ssl_.get(), SSL_do_handshake);
    if (step.wait) {
      await(*step.wait, [](Connection& c) { c.continue_handshake(); });
      return;
    }
    handshake_done(step.error);
  }

  // Runs `then` on the connection's executor once the socket is ready (or failed: then the
  // connection closes).
  void await(asio::socket_base::wait_type wait, void (*then)(Connection&)) {
    socket_.async_wait(wait, [self = shared_from_this(), then](const std::error_code& ec) {
      self->serial_->run_or_post([self, then, ec] {
        if (self->closed_) return;
        if (ec) return self->socket_failed(ec);
        then(*self);
      });
    });
  }

  // The socket failed: in the handshake, while serving, or while a failed session's last bytes
  // went out (then its failure is what ended the connection).
  void socket_failed(const std::error_code& ec) {
    if (failure_) return close(*failure_ + "; its last bytes were not sent: " + ec.message());
    if (!session_) return handshake_done(ec);
    close(ec.message());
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
    application_ = applications_.make_application();
    session_ = std::make_unique<http2::ServerSession>(
        *application_,
        std::make_shared<ConnectionSessionExecutor>(serial_, socket_.get_executor(), weak_from_this(), peer_text()));
    read();
    flush();
  }

  std::string peer_text() const {
    std::error_code ec;
    const auto endpoint = socket_.remote_endpoint(ec);
    if (ec) return {};
    const auto address = endpoint.address();
    std::string text;
    if (address.is_v6())
      text.append("[").append(address.to_string()).append("]");
    else
      text.append(address.to_string());
    return text.append(":").append(std::to_string(endpoint.port()));
  }

  // One record at a time, as the executor is shared with the connection's calls; the socket is waited
  // for only once OpenSSL found it drained (its readiness is edge-triggered).
  void read() {
    if (closed_ || !session_) return;  // no session: a failed one's last bytes are going out
    // A peer that leaves what it is owed untaken is not read until it takes it: what more of its
    // input would make the server owe it waits in the peer's own socket meanwhile.
    if (session_->reading_paused()) {
      read_paused_ = true;
      return;
    }
    const TlsStep step = tls_step(
        ssl_.get(), [](SSL* ssl) { return SSL_read(ssl, read_buffer.data(), static_cast<int>(read_buffer.size())); });
    if (step.wait) {
      await(*step.wait, [](Connection& c) { c.read(); });
      return;
    }
    if (step.error) {
      // A client that closes, with or without a TLS close, has simply gone.
      const bool clean = step.error == asio::error::eof || step.error == asio::ssl::error::stream_truncated;
      close(clean ? std::nullopt : std::optional<std::string>(step.error.message()));
      return;
    }
    glance_at_peer();  // a peer that sends may have read as well
    if (auto r = session_->receive({read_buffer.data(), static_cast<std::size_t>(step.bytes)}); !r) {
      finish(r.error().message);
      return;
    }
    flush();
    serial_->post([self = shared_from_this()] { self->read(); });
  }

  // Reading goes on once the peer has taken enough of what it is owed.
  void resume_reading() {
    if (!read_paused_ || !session_ || session_->reading_paused()) return;
    read_paused_ = false;
    serial_->post([self = shared_from_this()] { self->read(); });
  }

  // After the session failed: what it still has to say (its GOAWAY) goes out after the batch being
  // written, then the connection closes. The session goes at once, and with it its streams; a peer
  // that takes nothing of the rest for a look at it is not waited for (see watch_peer).
  void finish(std::string failure) {
    failure_ = std::move(failure);
    if (!writing_) {
      out_.clear();
      written_ = 0;
    }
    (void)session_->send(out_, out_.size() + write_batch);
    session_.reset();
    if (writing_) return;  // write() goes on with the rest
    if (out_.empty()) return close(failure_);
    writing_ = true;
    write();
  }

  void flush() {
    if (closed_ || writing_ || !session_) return;
    out_.clear();
    if (auto r = session_->send(out_, write_batch); !r) {
      close(r.error().message);
      return;
    }
    resume_reading();
    if (out_.empty()) {
      if (out_.capacity() > 4096) std::string().swap(out_);  // an idle connection keeps no batch buffer
      if (!session_->wants_read() && !session_->wants_write()) close(session_->failure());
      return;
    }
    writing_ = true;
    written_ = 0;
    write();
  }

  void write() {
    if (closed_) return;
    while (written_ < out_.size()) {
      const TlsStep step = tls_step(ssl_.get(), [this](SSL* ssl) {
        return SSL_write(ssl, out_.data() + written_, static_cast<int>(out_.size() - written_));
      });
      if (step.wait) {
        watch_peer();
        await(*step.wait, [](Connection& c) { c.write(); });
        return;
      }
      if (step.error) return socket_failed(step.error);
      written_ += static_cast<std::size_t>(step.bytes);
      if (session_) session_->written(static_cast<std::size_t>(step.bytes));
      glance_at_peer();  // room in the socket: the peer may have taken some
      resume_reading();
    }
    writing_ = false;
    if (!session_) return close(failure_);  // the last of a failed session is out
    watch_peer();
    // More to send goes out on a later turn, so that the connection's other work gets one first.
    if (session_->wants_write()) {
      serial_->post([self = shared_from_this()] { self->flush(); });
    } else {
      flush();
    }
  }

  // While bytes wait for the peer, in the socket or to be written there, the connection looks
  // every peer_look_interval whether the peer took any (PeerWatch): the session hears whether it
  // holds back, and a peer that takes nothing for the idle time-out is dropped (after a failure,
  // for one look).
  void watch_peer() {
    if (!peer_watched_ && !closed_ && look_at_peer()) look_at_peer_later();
  }

  void look_at_peer_later() {
    peer_watched_ = true;
    peer_timer_.expires_after(peer_look_interval);
    peer_timer_.async_wait([self = shared_from_this()](const std::error_code&) {
      self->serial_->run_or_post([self] {
        self->peer_watched_ = false;
        if (self->closed_ || !self->look_at_peer()) return;
        const auto most = self->session_ ? self->idle_timeout_ : peer_look_interval;
        if (std::chrono::steady_clock::now() - self->peer_.last_took() < most) return self->look_at_peer_later();
        if (!self->session_) return self->close(self->failure_);
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(most).count();
        self->close("the peer took nothing of what waited for it for " + std::to_string(seconds) + " s");
      });
    });
  }

  // Whether bytes wait for the peer.
  bool look_at_peer() {
    const PeerWatch::Seen seen = peer_.look(socket_state(), std::chrono::steady_clock::now());
    if (session_) session_->note_socket(seen.holds_back, seen.took);
    return seen.pending;
  }

  // The peer held back its streams at the last look: it takes again as soon as it took some, so
  // that the work waiting for it goes on without waiting for the next look.
  void glance_at_peer() {
    if (session_ && session_->window()->socket_waits() &&
        peer_.glance(socket_state(), std::chrono::steady_clock::now()))
      session_->note_socket(/*waits=*/false, /*taken=*/true);
  }

  PeerWatch::Socket socket_state() {
    int unacknowledged = 0;
    if (::ioctl(socket_.native_handle(), SIOCOUTQ, &unacknowledged) != 0 || unacknowledged < 0) unacknowledged = 0;
    return {BIO_number_written(SSL_get_wbio(ssl_.get())), static_cast<std::uint64_t>(unacknowledged), writing_};
  }

  void close(std::optional<std::string> failure) {
    if (closed_) return;
    closed_ = true;
    peer_timer_.cancel();
    if (failure) log::event(log::Level::Debug, serving_log_target, "failed serving connection: " + *failure);
    log::event(log::Level::Trace, serving_log_target, "connection closed");
    session_.reset();  // the streams still open hear that they are gone
    drop();
  }

  void drop() {
    std::error_code ignored;
    socket_.shutdown(asio::socket_base::shutdown_both, ignored);
    socket_.close(ignored);
    registry_->remove(registry_id_);
  }

  const std::shared_ptr<SerialExecutor> serial_;
  asio::ip::tcp::socket socket_;
  Ssl ssl_;
  http2::ApplicationFactory& applications_;
  std::shared_ptr<ConnectionRegistry> registry_;
  std::size_t registry_id_ = 0;
  std::unique_ptr<http2::Application> application_;  // outlives the session
  std::unique_ptr<http2::ServerSession> session_;
  std::string out_;
  std::size_t written_ = 0;  // of out_
  bool writing_ = false;
  bool read_paused_ = false;  // until the peer takes what it is owed
  bool closed_ = false;
  std::optional<std::string> failure_;
  // The watch on the peer while bytes wait for it.
  const std::chrono::milliseconds idle_timeout_;
  asio::steady_timer peer_timer_;
  bool peer_watched_ = false;  // a look is due
  PeerWatch peer_{std::chrono::steady_clock::now()};
};

runtime::Task ConnectionSessionExecutor::on_connection(std::function<void(http2::ServerSession&)> work) const {
  return [connection = connection_, work = std::move(work)] {
    if (auto c = connection.lock()) c->run(work);
  };
}

void ConnectionSessionExecutor::post(std::function<void(http2::ServerSession&)> work) {
  serial_->post(on_connection(std::move(work)));
}

void ConnectionSessionExecutor::run_or_post(std::function<void(http2::ServerSession&)> work) {
  serial_->run_or_post(on_connection(std::move(work)));
}

// A timer cancelled by its handle's end: its wait ends at once, and the work with it.
class TimerWork final : public http2::DelayedWork {
 public:
  TimerWork(const asio::any_io_executor& workers, std::chrono::nanoseconds delay) : timer(workers, delay) {}
  asio::steady_timer timer;
};

std::unique_ptr<http2::DelayedWork> ConnectionSessionExecutor::post_after(
    std::chrono::nanoseconds delay, std::function<void(http2::ServerSession&)> work) {
  assert(is_current());
  auto later = std::make_unique<TimerWork>(workers_, delay);
  later->timer.async_wait([serial = serial_, task = on_connection(std::move(work))](const std::error_code& ec) mutable {
    if (!ec) serial->run_or_post(std::move(task));
  });
  return later;
}

}  // namespace

void start_connection(asio::ip::tcp::socket socket, std::shared_ptr<asio::ssl::context> tls,
                      http2::ApplicationFactory& applications, std::shared_ptr<ConnectionRegistry> registry,
                      std::chrono::milliseconds idle_timeout) {
  auto connection =
      std::make_shared<Connection>(std::move(socket), std::move(tls), applications, std::move(registry), idle_timeout);
  connection->start();
}

}  // namespace tvk::serving
