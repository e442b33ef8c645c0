#pragma once
// Whether the peer of a connection takes the bytes that wait for it in its socket, from looks at
// the socket: how many bytes were written to it and how many of those the peer has not
// acknowledged yet. The connection looks every look interval while bytes wait, and glances in
// between when something tells it the peer may have taken some (a write that waited went on, the
// peer sent something):
// - The peer took some when what it acknowledged grew since the last look.
// - It holds back when bytes waited at the last look and it took none of them since. Bytes just
//   written to a peer that had taken all are not late: at the first look of a wait the peer has
//   taken what it was given.
// - A glance only ever finds that the peer took some: the time since the last look may be too
//   short to say that it took nothing, and the next look still compares with the last.
// No socket, no clock of its own: the connection hands in what it read and the time.

#include <chrono>
#include <cstdint>

namespace tvk::serving {

class PeerWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // What the socket showed.
  struct Socket {
    std::uint64_t written = 0;         // bytes written to it since the connection began
    std::uint64_t unacknowledged = 0;  // of them, not yet acknowledged by the peer
    bool write_waits = false;          // more waits to be written, the socket being full
  };
  // What a look found.
  struct Seen {
    bool pending = false;     // bytes wait for the peer: look again
    bool took = false;        // it took some since the last look, or nothing waited then
    bool holds_back = false;  // bytes waited at the last look and it took none of them since
  };

  explicit PeerWatch(Clock::time_point began) : last_took_(began) {}

  Seen look(const Socket& socket, Clock::time_point now) {
    const bool took = acknowledged(socket) > acknowledged_ || !pending_;
    if (took) {
      acknowledged_ = acknowledged(socket);
      last_took_ = now;
    }
    const bool pending = socket.write_waits || socket.unacknowledged > 0;
    const Seen seen{pending, took, pending && pending_ && !took};
    pending_ = pending;
    return seen;
  }

  // Between looks: whether the peer took some of what waited at the last look.
  bool glance(const Socket& socket, Clock::time_point now) {
    if (!pending_ || acknowledged(socket) <= acknowledged_) return false;
    last_took_ = now;
    return true;
  }

  // When the peer last took bytes (or the connection began).
  Clock::time_point last_took() const { return last_took_; }

 private:
  static std::uint64_t acknowledged(const Socket& socket) { return socket.written - socket.unacknowledged; }

  bool pending_ = false;  // bytes waited for the peer at the last look
  std::uint64_t acknowledged_ = 0;
  Clock::time_point last_took_;
};

}  // namespace tvk::serving
