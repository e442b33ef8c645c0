#pragma once
// A client connection in memory, for tests of the dispatch through the HTTP/2 session: the client's
// bytes go in as inputs of the test's choosing, the session's work runs when the test pumps it, and
// what the server says of each stream is gathered from its frames.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "server/dispatch/borehole_service.h"
#include "server/dispatch/grpc_dispatch.h"
#include "server/dispatch/testing/raw_frames.h"
#include "server/http2/server_session.h"
#include "server/http2/testing/frame_bytes.h"
#include "server/http2/testing/queued_executor.h"

namespace tvk::dispatch::testing {

using namespace std::chrono_literals;

// For what the handlers' threads are to do; never reached when all is well.
inline constexpr auto kWait = std::chrono::seconds(10);

using TestExecutor = http2::testing::QueuedExecutor;

inline std::string rst_stream(std::uint32_t stream) {
  return h2_frame(kRstStream, 0, stream, std::string("\0\0\0\x8", 4));
}

// A GetBoreholeCount call named `name` (its filter text).
inline std::string count_call(std::uint32_t stream, const std::string& name, const std::string& timeout = "") {
  pb::GetBoreholeCountRequest request;
  request.set_filter_json(name);
  return call_frames(stream, "GetBoreholeCount", request, timeout);
}

// Opens the window of `stream` (0: the connection's) by 1 GiB.
inline std::string open_window(std::uint32_t stream) {
  return h2_frame(kWindowUpdate, 0, stream, std::string("\x40\0\0\0", 4));
}

// What the server said of each stream, from its frames.
struct Heard {
  std::set<std::uint32_t> ended;                 // a frame with END_STREAM came
  std::map<std::uint32_t, std::size_t> data;     // bytes of DATA
  std::map<std::uint32_t, std::uint32_t> reset;  // RST_STREAM and its code
  bool goaway = false;
};

// The dispatch's application for one connection, keeping a note of each stream's listener (its
// call) to tell whether the calls are gone.
class NotedApplication final : public http2::Application {
 public:
  explicit NotedApplication(std::unique_ptr<http2::Application> dispatch) : dispatch_(std::move(dispatch)) {}
  std::shared_ptr<http2::StreamListener> on_request(http2::ServerSession& session, std::int32_t stream_id,
                                                    http2::RequestHead head) override {
    auto listener = dispatch_->on_request(session, stream_id, std::move(head));
    listeners_.push_back(listener);
    if (pause_after_heads_ > 0ms) std::this_thread::sleep_for(pause_after_heads_);
    return listener;
  }
  void on_input_end(http2::ServerSession& session) override { dispatch_->on_input_end(session); }
  void on_peer_holds_back(http2::ServerSession& session, bool holds_back) override {
    dispatch_->on_peer_holds_back(session, holds_back);
  }
  // The calls still alive, wherever they are held.
  std::size_t live_calls() const {
    std::size_t n = 0;
    for (const auto& l : listeners_) n += l.expired() ? 0 : 1;
    return n;
  }
  // Holds the session's thread for `pause` after each request head it hears, as a loaded machine
  // may within one input.
  void pause_after_heads(std::chrono::milliseconds pause) { pause_after_heads_ = pause; }

 private:
  const std::unique_ptr<http2::Application> dispatch_;
  std::chrono::milliseconds pause_after_heads_{0};
  std::vector<std::weak_ptr<http2::StreamListener>> listeners_;
};

// One client connection: the server's session over the dispatch's application for it.
class Connection {
 public:
  explicit Connection(GrpcDispatch& dispatch) : application_(dispatch.make_application()) {
    session_.emplace(application_, executor_);
    input(std::string(http2::testing::client_preface) + h2_frame(kSettings, 0, 0, ""));
  }
  // As a connection goes: its streams hear of it, then what the handlers post for it is dropped.
  ~Connection() {
    session_.reset();
    executor_->close();
  }
  // The connection ends, as one that fails or is closed does: its streams hear of it at once, then
  // what is posted for it is dropped. Returns the deadlines its streams left armed.
  std::size_t end() {
    session_.reset();
    const std::size_t armed = executor_->armed_timers();
    executor_->close();
    return armed;
  }

  // The session's deadlines armed and neither passed nor cancelled.
  std::size_t armed_timers() const { return executor_->armed_timers(); }
  // The calls of its streams still alive, wherever they are held.
  std::size_t live_calls() const { return application_.live_calls(); }
  // The session's thread pauses for `pause` after each request head it reads.
  void pause_after_heads(std::chrono::milliseconds pause) { application_.pause_after_heads(pause); }
  // One input, as one read of the socket brings it, then the session's work until it rests.
  void input(const std::string& bytes) {
    ASSERT_TRUE(session_->receive(bytes));
    pump();
  }
  // Runs the work the handlers' threads posted, for about `most`, then drains the output.
  void pump(std::chrono::milliseconds most = 0ms) {
    const auto until = std::chrono::steady_clock::now() + most;
    do {
      while (auto work = executor_->next()) (*work)(*session_);
      drain();
      if (most > 0ms) executor_->wait_for_work(10ms);
    } while (std::chrono::steady_clock::now() < until);
  }
  // Pumps until `done` holds, or kWait has passed.
  bool pump_until(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (!done() && std::chrono::steady_clock::now() < until) pump(20ms);
    return done();
  }
  void expire_deadlines() {
    executor_->expire_timers();
    pump();
  }
  http2::ServerSession& session() { return *session_; }
  // Whether the socket takes what the session gives it, as the connection tells the session at
  // each drain. When it does not, the batch given waits in it and the session gives no more, as a
  // connection's does while its write waits for the peer.
  void socket_takes(bool takes) { socket_takes_ = takes; }
  // Whether the connection looks at its socket after a drain that it took whole. A connection
  // looks only while bytes wait for the peer there: without looks, the session alone tells.
  void looks_at_socket(bool looks) { looks_at_socket_ = looks; }

  Heard heard;

 private:
  void drain() {
    if (!socket_takes_) {
      if (waiting_.empty()) {
        ASSERT_TRUE(session_->send(waiting_, 256 * 1024));
      }
      session_->note_socket(/*waits=*/true, /*taken=*/false);
      return;
    }
    std::string out = std::exchange(waiting_, {});
    ASSERT_TRUE(session_->send(out, 1 << 20));
    session_->written(out.size());
    if (looks_at_socket_) session_->note_socket(/*waits=*/false, /*taken=*/true);
    unparsed_ += out;
    std::string_view rest = unparsed_;
    while (const auto frame = http2::testing::take_frame(rest)) {
      if ((frame->type == kHeaders || frame->type == kData) && (frame->flags & kEndStream))
        heard.ended.insert(frame->stream);
      if (frame->type == kData) heard.data[frame->stream] += frame->payload.size();
      if (frame->type == kRstStream) heard.reset[frame->stream] = frame->word(0);
      if (frame->type == kGoaway) heard.goaway = true;
    }
    unparsed_.erase(0, unparsed_.size() - rest.size());
  }

  const std::shared_ptr<TestExecutor> executor_ = std::make_shared<TestExecutor>();
  NotedApplication application_;
  std::optional<http2::ServerSession> session_;
  bool socket_takes_ = true;
  bool looks_at_socket_ = true;
  std::string waiting_;  // in the socket, while it takes nothing
  std::string unparsed_;
};

}  // namespace tvk::dispatch::testing
