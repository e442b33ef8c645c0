#pragma once
// The memory the process holds for its streams, and what keeps it bounded. Each reply holds at
// most max_unsent_reply_bytes encoded (its producer waits, off any thread, for the client to
// read), besides its handler's items still to send; each request holds its call's state and the
// part of its message that has arrived. When the bytes the allocator counts in use near the bound,
// streams are reset by how long what they hold would take to go at the pace their client moved it
// within the pace window, the longest first (those whose client moved nothing in it first, the
// longest still first), until the count is well below the bound. A stream whose client has moved
// nothing on it for the idle time-out is reset in any case.
//
// Only the client's own holding back counts, measured in its time: the time in which the stream
// waits for its client (a request it has not ended, a reply its window holds back or its socket
// does not take, or a call still working on a connection whose window it leaves used up or whose
// socket takes nothing). Time in which data waits while the client's windows are open and its
// socket takes what it is sent, or in which the server reads what the client sent, is the server's
// wait, and never makes a stream still or slow. A client that reads and sends as fast as the server
// lets it keeps its streams.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "helpers/runtime/process_memory.h"
#include "server/http2/connection_window.h"

namespace tvk::dispatch {

struct StreamLimits {
  // Bytes the process may hold in use, as its allocator counts them, before streams are reset.
  std::size_t memory_limit = std::size_t{1} << 30;
  // A stream whose client has moved nothing for this long of its own time is reset whatever the memory.
  std::chrono::milliseconds idle_timeout{http2::peer_idle_timeout};
  // How far back a client's pace is measured.
  std::chrono::milliseconds pace_window{4'000};
  // How often the streams are looked at.
  std::chrono::milliseconds sweep_interval{100};
};

// One stream as it stands now, as it tells the sweep.
struct StreamUse {
  std::size_t held = 0;       // bytes: its call's state, its request's buffered body, its reply's
  std::uint64_t moved = 0;    // bytes its client took of the reply and sent on the request, all told
  bool client_holds = false;  // what it holds waits for its client now (see above)
  bool resetting = false;     // reset already asked for: what it holds is going
  // For a call whose connection holds it back (its window used up, or its socket taking nothing),
  // having no data of its own: when the client last took data on the connection, which it is still
  // since (none otherwise).
  std::chrono::steady_clock::time_point connection_still_since{};
};

// One stream's pace, as the sweep has followed it; times are the client's own.
struct StreamPace {
  std::uint64_t id = 0;  // which stream, as the caller of choose_resets names them
  std::size_t held = 0;
  bool resetting = false;
  std::chrono::milliseconds still_for{0};    // since its client last moved a byte of it
  std::chrono::milliseconds client_time{0};  // within the last pace window
  std::uint64_t moved = 0;                   // bytes moved within the last pace window
};

// Follows one stream's pace from one look to the next: the client's time and the bytes it moved,
// over the last pace window, kept as two halves.
class ClientPace {
 public:
  using Clock = std::chrono::steady_clock;
  StreamPace follow(const StreamUse& use, Clock::time_point now, std::chrono::milliseconds window);

 private:
  bool seen_ = false;
  Clock::time_point last_{};
  std::uint64_t last_moved_ = 0;
  Clock::time_point half_began_{};
  Clock::duration still_{};
  Clock::duration time_[2]{};  // this half, the half before
  std::uint64_t moved_[2]{};
};

struct ResetChoice {
  std::uint64_t id;
  bool idle;  // reset for the idle time-out rather than for the memory
};

// Seven eighths of the limit: past it, streams whose clients hold them back are reset.
constexpr std::size_t reset_threshold(std::size_t memory_limit) { return memory_limit - memory_limit / 8; }

// Which streams to reset, given the bytes in use now: those still past the idle time-out, then,
// while the bytes in use less what the streams being reset hold are above seven eighths of the
// limit, those whose client held them back within the pace window or that are still, longest to
// drain first (held bytes over the bytes the client moved in its time within the window; those
// that moved none first, the longest still first), until they are at or below three quarters. A
// stream whose client never held it back within the window, and that is not still, is never chosen
// for the memory.
std::vector<ResetChoice> choose_resets(const std::vector<StreamPace>& paces, std::size_t in_use,
                                       const StreamLimits& limits);

class StreamMemory {
 public:
  // What the sweep asks of a stream; called on the sweep's thread, so it must be safe from any.
  class Stream {
   public:
    virtual ~Stream() = default;
    virtual StreamUse use() const = 0;
    // Resets the stream (CANCEL), logging why; it hands over to the stream's own thread.
    virtual void reset_for_memory(bool idle, std::size_t held, std::chrono::milliseconds still_for) = 0;

   private:
    friend class StreamMemory;
    ClientPace pace_;  // the sweep's thread alone
  };

  // `in_use` tells the bytes the process holds; the allocator's count unless a test gives another.
  explicit StreamMemory(StreamLimits limits, std::function<std::size_t()> in_use = runtime::allocated_bytes);
  ~StreamMemory();
  StreamMemory(const StreamMemory&) = delete;
  StreamMemory& operator=(const StreamMemory&) = delete;

  // Follows `stream` until remove(id).
  std::uint64_t add(std::weak_ptr<Stream> stream);
  void remove(std::uint64_t id);

 private:
  struct State;  // shared with the sweep's thread, which may outlive this object by a sweep
  static void run(std::shared_ptr<State> state);
  static void sweep(State& state);

  std::shared_ptr<State> state_;
  std::thread sweeper_;
};

}  // namespace tvk::dispatch
