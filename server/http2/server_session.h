#pragma once
// The server side of one HTTP/2 connection, on nghttp2, over bytes: what arrives from the peer
// goes into receive(), what the peer is to get comes out of send(). No socket, no thread of its
// own: every member is called on the connection's one thread, which the session's executor hands
// work to from other threads (its entry points assert it where assertions are compiled in).

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "server/http2/connection_window.h"
#include "server/http2/header.h"
#include "server/http2/response_body.h"

struct nghttp2_session;

namespace tvk::http2 {

// The settings every connection gets.
inline constexpr std::uint32_t initial_window_size = 1'048'576;  // streams and the connection
inline constexpr std::uint32_t max_frame_size = 16'384;
inline constexpr std::uint32_t max_header_list_size = 16'384;

// What a connection may owe its peer before it reads no more of the peer's input: the bytes
// send() gave out that the peer's socket has not taken, and the frames queued behind them, each
// counted at about what it keeps (the frame, and often the stream that it closes). Reading goes on
// once the peer has taken enough that half of it is owed. A peer that reads as it writes, or that
// writes a whole request before it reads, never comes near it: only input that is answered frame
// for frame, by a peer that reads nothing, does.
inline constexpr std::size_t max_owed_bytes = 1 << 20;
inline constexpr std::size_t queued_frame_bytes = 1024;
// More frames queued than this, which the input of one read can make at most once reading has
// stopped, and the connection ends with GOAWAY ENHANCE_YOUR_CALM.
inline constexpr std::size_t max_queued_frames = 10'000;

// RST_STREAM's CANCEL: the server no longer wants the stream.
inline constexpr std::uint32_t cancel_error_code = 0x8;
// RST_STREAM's REFUSED_STREAM: the stream was not processed, and the client may send it again.
inline constexpr std::uint32_t refused_stream_error_code = 0x7;

struct RequestHead {
  std::string method;
  std::string scheme;
  std::string authority;
  std::string path;
  Headers headers;  // the regular headers, in arrival order
};

class ServerSession;

// Work posted to run later (SessionExecutor::post_after). Dropping it, on the session's thread,
// cancels it: the work never runs, and what it holds is freed without waiting for its time. What a
// stream arms is dropped when the stream closes, so a connection that ends leaves nothing armed.
class DelayedWork {
 public:
  virtual ~DelayedWork() = default;
};

// Hands work to the session's thread. Work posted after the connection is gone is dropped.
class SessionExecutor {
 public:
  virtual ~SessionExecutor() = default;
  virtual void post(std::function<void(ServerSession&)> work) = 0;
  // Runs `work` on the calling thread at once when the session is free, else as post does: for a
  // thread that holds no lock the session's work takes, such as a handler's once it has returned.
  virtual void run_or_post(std::function<void(ServerSession&)> work) { post(std::move(work)); }
  // Runs `work` on the session's thread after `delay`, unless the handle is dropped before. On the
  // session's thread.
  [[nodiscard]] virtual std::unique_ptr<DelayedWork> post_after(std::chrono::nanoseconds delay,
                                                                std::function<void(ServerSession&)> work) = 0;
  // The peer's address, for the log ("" when there is none, as in tests).
  virtual std::string peer() const { return {}; }
  // Whether the calling thread is the one running the session's work now.
  virtual bool is_current() const = 0;
};

// What the application hears of one request stream, on the session's thread.
class StreamListener {
 public:
  virtual ~StreamListener() = default;
  virtual void on_data(std::string_view bytes) = 0;
  // The request has ended; its trailing headers, if it had any.
  virtual void on_end(Headers trailers) = 0;
  // The stream is closed: after the whole response went out (error_code 0), or reset by either
  // side, or its connection ended. Nothing more is heard or sent on it.
  virtual void on_close(std::uint32_t error_code) = 0;
};

// What the application hears of one connection, on the session's thread.
class Application {
 public:
  virtual ~Application() = default;
  // A request head has arrived on `stream_id`. The listener (may be null: nothing more to hear)
  // lives until the stream closes.
  virtual std::shared_ptr<StreamListener> on_request(ServerSession& session, std::int32_t stream_id,
                                                     RequestHead head) = 0;
  // Everything one receive() brought has been heard, the resets of streams included: work that
  // its requests are to start can start now, and a request reset in the same input never has.
  // Not heard after an input that ended the connection.
  virtual void on_input_end(ServerSession& session) { (void)session; }
  // The peer began or ceased to hold back every stream of the connection (ConnectionWindow::
  // holds_back()): heard as soon as the session sees it, the end of it on the WINDOW_UPDATE or the
  // socket's progress that brings it.
  virtual void on_peer_holds_back(ServerSession& session, bool holds_back) {
    (void)session;
    (void)holds_back;
  }
};

// Makes the application of each connection; it outlives the connection's session.
class ApplicationFactory {
 public:
  virtual ~ApplicationFactory() = default;
  virtual std::unique_ptr<Application> make_application() = 0;
};

class ServerSession {
 public:
  ServerSession(Application& application, std::shared_ptr<SessionExecutor> executor);
  ~ServerSession();
  ServerSession(const ServerSession&) = delete;
  ServerSession& operator=(const ServerSession&) = delete;

  // Bytes from the peer. An error is a connection failure; its message is the reason.
  Result<void> receive(std::string_view bytes);
  // Appends what is ready for the peer to `out`, up to about `limit` bytes. They are owed to the
  // peer until its socket takes them (written()).
  Result<void> send(std::string& out, std::size_t limit);
  // The socket took `n` more of the bytes send() gave out.
  void written(std::size_t n);
  // What the connection saw of the peer's side of its socket: whether bytes wait there for a peer
  // that took none of them since the last look, and whether the peer took some (see
  // ConnectionWindow).
  void note_socket(bool waits, bool taken);
  // Whether the connection owes its peer so much that none of the peer's input is to be read now.
  bool reading_paused() const { return reading_paused_; }
  // What the connection owes its peer, counted as max_owed_bytes counts it.
  std::size_t owed_bytes() const;
  // False once the connection has nothing more to read or write (after a GOAWAY).
  bool wants_read() const;
  bool wants_write() const;
  // The reason when the session ended the connection with a protocol error.
  const std::optional<std::string>& failure() const { return failure_; }

  // Responses, on the session's thread. A head with a body; the body's trailers end the stream.
  void respond(std::int32_t stream_id, const Headers& headers, std::shared_ptr<ResponseBody> body);
  // A head that ends the stream (a trailers-only answer, or a plain HTTP refusal).
  void respond_headers_only(std::int32_t stream_id, const Headers& headers);
  // New data or the end arrived for a body the session found empty.
  void resume(std::int32_t stream_id);
  // Resets a stream: its listener hears on_close at once, whenever the reset goes out.
  void reset(std::int32_t stream_id, std::uint32_t error_code);

  const std::shared_ptr<SessionExecutor>& executor() const { return executor_; }
  // Whether the peer takes what is sent, for other threads to read.
  std::shared_ptr<const ConnectionWindow> window() const { return window_; }
  std::size_t open_streams() const { return streams_.size(); }

  struct Stream;

 private:
  friend struct Callbacks;
  // Hands bytes to nghttp2 as they are.
  Result<void> feed(std::string_view bytes);
  // After bytes came or went: whether the peer's connection window is used up.
  void note_window();
  // After what is owed to the peer grew or shrank: whether its input is to be read.
  void note_owed();
  // After the window or the socket changed: tells the application when the peer's holding back did.
  void note_holding_back();
  void remember_server_reset(std::int32_t stream_id);

  Application& application_;
  std::shared_ptr<SessionExecutor> executor_;
  const std::shared_ptr<ConnectionWindow> window_ = std::make_shared<ConnectionWindow>();
  bool peer_holds_back_ = false;  // as the application last heard
  nghttp2_session* session_ = nullptr;
  std::map<std::int32_t, std::unique_ptr<Stream>> streams_;
  std::optional<std::string> failure_;
  // At the start of a SETTINGS frame: the peer's initial window and the largest stream window.
  std::uint32_t peer_initial_window_ = 0;
  std::int32_t largest_stream_window_ = 0;
  // Where the peer's bytes stand in its frames, so that a DATA frame's head is seen before nghttp2
  // reads it: the client preface, the head read so far, the payload still to come.
  std::size_t preface_left_ = 24;
  std::array<std::uint8_t, 9> frame_head_{};
  std::size_t frame_head_size_ = 0;
  std::size_t payload_left_ = 0;
  // Of the bytes send() gave out, those the peer's socket has not taken; whether reading waits
  // for the peer to take what it is owed.
  std::size_t unwritten_ = 0;
  bool reading_paused_ = false;
  // The RST_STREAMs answering DATA on closed streams that have not gone out yet.
  std::size_t closed_stream_resets_queued_ = 0;
  // The streams the server itself reset lately, oldest replaced first; empty until it resets one.
  std::vector<std::int32_t> reset_by_server_;
  std::size_t next_reset_slot_ = 0;
};

}  // namespace tvk::http2
