#pragma once
// Whether the peer of one connection takes what the server sends, and whether the server is still
// reading what it sent, for those who look from other threads (the stream memory's sweep): written
// by the session on its connection's thread as frames come and go and as the connection sees the
// peer take bytes from its socket, read from any thread without a lock. A peer that leaves the
// connection's window used up, or that stops reading its socket, stalls every stream of the
// connection at once, those whose replies are still being made included.

#include <atomic>
#include <chrono>

namespace tvk::http2 {

// A peer that has taken nothing for this long while something waited for it is dropped: each
// stream it holds back so, and its connection once its socket has taken nothing for so long.
inline constexpr std::chrono::milliseconds peer_idle_timeout = std::chrono::minutes(5);

class ConnectionWindow {
 public:
  using Clock = std::chrono::steady_clock;

  ConnectionWindow() : last_taken_(now()), socket_last_taken_(now()) {}

  // The peer's window for the whole connection is used up: no stream's data can go.
  bool used_up() const { return used_up_.load(std::memory_order_relaxed); }
  // When the peer last took DATA on the connection (or the connection began).
  Clock::time_point last_taken() const { return at(last_taken_); }
  // Bytes wait for the peer to take them from its socket, and it took none of them since the
  // connection last looked: written there and not received by the peer, or not even written, the
  // socket being full. A peer that reads, however slowly, takes some between two looks.
  bool socket_waits() const { return socket_waits_.load(std::memory_order_relaxed); }
  // When the peer last took bytes from its socket (or the connection began), as last looked at.
  Clock::time_point socket_last_taken() const { return at(socket_last_taken_); }

  // The peer holds back every stream of the connection now, and since when it has: when it last
  // took DATA while the window is used up, else when it last took bytes from its socket.
  bool holds_back() const { return used_up() || socket_waits(); }
  Clock::time_point still_since() const { return used_up() ? last_taken() : socket_last_taken(); }
  // The session is reading an input of the peer's: what the peer sent is in the server's hands, and
  // the rest of a request still open may be in it, however long the reading takes.
  bool reading_input() const { return reading_input_.load(std::memory_order_relaxed); }

  // Session side, on its thread.
  void note_taken() { last_taken_.store(now(), std::memory_order_relaxed); }
  void set_used_up(bool used_up) { used_up_.store(used_up, std::memory_order_relaxed); }
  void note_socket(bool waits, bool taken) {
    if (taken) socket_last_taken_.store(now(), std::memory_order_relaxed);
    socket_waits_.store(waits, std::memory_order_relaxed);
  }
  void set_reading_input(bool reading) { reading_input_.store(reading, std::memory_order_relaxed); }

 private:
  static Clock::rep now() { return Clock::now().time_since_epoch().count(); }
  static Clock::time_point at(const std::atomic<Clock::rep>& t) {
    return Clock::time_point(Clock::duration(t.load(std::memory_order_relaxed)));
  }

  std::atomic<bool> used_up_{false};
  std::atomic<Clock::rep> last_taken_;
  std::atomic<bool> socket_waits_{false};
  std::atomic<Clock::rep> socket_last_taken_;
  std::atomic<bool> reading_input_{false};
};

}  // namespace tvk::http2
