#pragma once
// Whether the peer of one connection takes what the server sends, for those who look from other
// threads (the reply memory's sweep): written by the session on its connection's thread as frames
// come and go, read from any thread without a lock. A peer that leaves the connection's window used
// up stalls every stream of the connection at once, those whose replies are still being made
// included.

#include <atomic>
#include <chrono>

namespace tvk::http2 {

class ConnectionWindow {
 public:
  ConnectionWindow() : last_taken_(now()) {}

  // The peer's window for the whole connection is used up: no stream's data can go.
  bool used_up() const { return used_up_.load(std::memory_order_relaxed); }
  // When the peer last took DATA on the connection (or the connection began).
  std::chrono::steady_clock::time_point last_taken() const {
    return std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(last_taken_.load(std::memory_order_relaxed)));
  }

  // Session side, on its thread.
  void note_taken() { last_taken_.store(now(), std::memory_order_relaxed); }
  void set_used_up(bool used_up) { used_up_.store(used_up, std::memory_order_relaxed); }

 private:
  static std::chrono::steady_clock::rep now() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

  std::atomic<bool> used_up_{false};
  std::atomic<std::chrono::steady_clock::rep> last_taken_;
};

}  // namespace tvk::http2
