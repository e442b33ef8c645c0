#pragma once
// The turns of one connection's calls at the blocking pool, so that one client cannot crowd out
// the others: at most `turns` calls of a connection run their handler or wait for a blocking
// thread at a time. The others wait here, in the order their requests became whole, and start as
// earlier handlers finish; one that ends while it waits (reset, deadline, the connection's end)
// never starts. Besides the turns, at most `max_waiting` calls wait, those whose request is still
// arriving included: a new stream beyond them is refused. Lives on the connection's thread: not
// for other threads.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <list>
#include <optional>

namespace tvk::dispatch {

struct TurnLimits {
  // Calls of one connection that run their handler, or wait for a blocking thread, at a time.
  std::size_t turns = 16;
  // Calls of one connection that may wait besides; a new stream beyond them is refused.
  std::size_t max_waiting = 256;
};

// The limits the server gives each connection for `turns` turns: eight times as many may wait,
// and never fewer than 256, which a client that waits for its answers does not keep in flight.
constexpr TurnLimits turn_limits_for(std::size_t turns) {
  return TurnLimits{turns, std::max<std::size_t>(8 * turns, 256)};
}

class CallTurns {
 public:
  // Starts the call; false when it is gone after all, and takes no turn.
  using Start = std::function<bool()>;
  class Place;

 private:
  struct Ready {
    Place* place;
    Start start;
  };

 public:
  // Where one call stands among those waiting; it keeps its address while it counts.
  class Place {
   public:
    Place() = default;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    // Arrived and has neither started nor left.
    bool waiting() const { return admitted_; }

   private:
    friend class CallTurns;
    std::optional<std::list<Ready>::iterator> ready_;
    bool admitted_ = false;
  };

  explicit CallTurns(const TurnLimits& limits);

  // A new stream. False when the turns are taken and as many calls wait as may: the stream is to
  // be refused.
  bool arrive(Place& place);
  // The call's request is whole: `start` runs once a turn is free for it and those before it,
  // at the next start_ready() at the earliest. The call then holds a turn until release().
  void wait(Place& place, Start start);
  // The call ends without a turn: it never starts. Nothing for a call that has started or left.
  void leave(Place& place);
  // A started call's handler is done: its turn goes to the next waiting call.
  void release();
  // Starts the waiting calls that turns are free for, in their order.
  void start_ready();

  std::size_t running() const { return running_; }
  std::size_t waiting() const { return waiting_; }

 private:
  const TurnLimits limits_;
  std::list<Ready> ready_;   // the calls ready to start, first come first
  std::size_t waiting_ = 0;  // calls that arrived and have not started or left
  std::size_t running_ = 0;  // calls holding a turn
};

}  // namespace tvk::dispatch
