#pragma once
// What one connection's calls may hold, so that one client can neither crowd out the others nor
// make the server hold without bound:
// - Every open stream counts, from its head to its close, whatever it does meanwhile: its request
//   arriving, waiting for a turn, its handler running, its reply still going out after the
//   handler returned. A new stream beyond `max_streams` is refused.
// - At most `turns` of the connection's handlers and reply continuations run, or wait for a
//   blocking thread, at a time. The others wait here, in the order they became ready (a request
//   whole, a paused reply drained), and start as turns free; one whose stream closes or is
//   withdrawn while it waits never starts.
// - While the connection's client holds back what it is sent (its window used up, or its socket
//   taking nothing), no waiting work starts: the server does no new work for a client that takes
//   nothing. Work that holds a turn keeps it; the waiting work starts, in its order, once the
//   client takes something again.
// Lives on the connection's thread: not for other threads.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <optional>

#include "core/client_hold.h"

namespace tvk::dispatch {

struct TurnLimits {
  // Handlers and continuations of one connection that run, or wait for a blocking thread, at a time.
  std::size_t turns = 16;
  // Streams of one connection that may be open at a time; a new stream beyond them is refused.
  std::size_t max_streams = 272;
};

// The limits the server gives each connection for `turns` turns: besides the streams that hold
// them, eight times as many may be open, and never fewer than 256, which a client that waits for
// its answers does not keep in flight.
constexpr TurnLimits turn_limits_for(std::size_t turns) {
  return TurnLimits{turns, turns + std::max<std::size_t>(8 * turns, 256)};
}

class CallTurns {
 public:
  // Starts the work, which then holds a turn until release().
  using Start = std::function<void()>;
  class Place;

 private:
  struct Ready {
    Place* place;
    Start start;
  };

 public:
  // Where one stream stands; it keeps its address while it is open.
  class Place {
   public:
    Place() = default;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    // Counts against the bound: opened and not yet closed.
    bool open() const { return open_; }
    // Waits for a turn.
    bool queued() const { return ready_.has_value(); }

   private:
    friend class CallTurns;
    std::optional<std::list<Ready>::iterator> ready_;
    bool open_ = false;
  };

  explicit CallTurns(const TurnLimits& limits);

  // A new stream, which counts until close(). False when as many are open as may be: the stream
  // is to be refused.
  bool open(Place& place);
  // The stream's work is ready (its request whole, its paused reply drained): `start` runs once a
  // turn is free for it and for what was ready before it, at the next start_ready() at the
  // earliest. The work then holds a turn until release(). At most one wait per stream at a time.
  void queue(Place& place, Start start);
  // The stream's waiting work never starts; the stream still counts.
  void withdraw(Place& place);
  // The stream is closed: it no longer counts and its waiting work never starts. A turn its work
  // holds stays held until that work's release().
  void close(Place& place);
  // Started work is done: its turn goes to what waits next.
  void release();
  // Starts the waiting work that turns are free for, in its order, unless the client holds back.
  void start_ready();
  // Whether the connection's client holds back what it is sent; when it no longer does, the work
  // waiting for it starts and its calls' waits for a database connection hear of it.
  void hold(bool held_back);
  // The same for the connection's calls, for work that waits elsewhere (any thread may read it).
  const std::shared_ptr<ClientHold>& client_hold() const { return client_hold_; }

  std::size_t running() const { return running_; }
  std::size_t queued() const { return ready_.size(); }
  std::size_t open_streams() const { return open_; }

 private:
  const TurnLimits limits_;
  std::list<Ready> ready_;   // the work ready to start, first come first
  std::size_t open_ = 0;     // streams opened and not closed
  std::size_t running_ = 0;  // work holding a turn
  const std::shared_ptr<ClientHold> client_hold_ = std::make_shared<ClientHold>();  // held: nothing starts
};

}  // namespace tvk::dispatch
