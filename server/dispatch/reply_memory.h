#pragma once
// The memory the process holds while replies are in flight, and what keeps it bounded. Each reply
// holds at most max_unsent_reply_bytes encoded (its producer waits, off any thread, for the client
// to read); what it holds besides are its handler's items still to be sent, at their size in
// memory. When the bytes the allocator counts in use near the bound, the streams whose clients take
// no data are reset, the longest-stalled first, until what they held brings the count well below
// it; a stream whose client has taken nothing for the idle time-out while data waits is reset in
// any case. A call still working counts with its connection: a client that leaves the connection's
// window used up takes nothing of any stream, and the memory that work holds goes with the reset.
// A client that reads as it should never meets either.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "helpers/runtime/process_memory.h"

namespace tvk::dispatch {

struct ReplyLimits {
  // Bytes the process may hold in use, as its allocator counts them, before stalled replies go.
  std::size_t memory_limit = std::size_t{1} << 30;
  // A stream counts as stalled once its client has taken nothing for this long while data waits.
  std::chrono::milliseconds stalled_after{1'000};
  // A stalled stream is reset after this long whatever the memory.
  std::chrono::milliseconds idle_timeout{std::chrono::minutes(5)};
  // How often the replies are looked at.
  std::chrono::milliseconds sweep_interval{100};
};

// One reply as the sweep sees it.
struct ReplyUse {
  std::uint64_t id = 0;  // which reply, as the caller of choose_resets names them
  std::size_t held = 0;  // bytes, encoded and unsent plus the items still to send
  // Data waits for the client: the reply's own, or, for a reply with none yet (its call still
  // working), its connection's, which the client's connection window holds back.
  bool waiting = false;
  std::chrono::steady_clock::time_point last_taken;  // when the client last took that data (or it began to wait)
  bool resetting = false;                            // reset already asked for: what it holds is going
};

struct ResetChoice {
  std::uint64_t id;
  bool idle;  // reset for the idle time-out rather than for the memory
};

// Which replies to reset, given the bytes in use now: those stalled past the idle time-out, then,
// while the bytes in use less what the replies being reset hold are above seven eighths of the
// limit, the stalled ones longest-stalled first until they are at or below three quarters.
std::vector<ResetChoice> choose_resets(const std::vector<ReplyUse>& uses, std::size_t in_use, const ReplyLimits& limits,
                                       std::chrono::steady_clock::time_point now);

class ReplyMemory {
 public:
  // What the sweep asks of a reply; called on the sweep's thread, so it must be safe from any.
  class Reply {
   public:
    virtual ~Reply() = default;
    virtual ReplyUse use() const = 0;
    // Resets the stream (CANCEL), logging why; it hands over to the stream's own thread.
    virtual void reset_stalled(bool idle, std::size_t held, std::chrono::milliseconds stalled_for) = 0;
  };

  // `in_use` tells the bytes the process holds; the allocator's count unless a test gives another.
  explicit ReplyMemory(ReplyLimits limits, std::function<std::size_t()> in_use = runtime::allocated_bytes);
  ~ReplyMemory();
  ReplyMemory(const ReplyMemory&) = delete;
  ReplyMemory& operator=(const ReplyMemory&) = delete;

  // Follows `reply` until remove(id).
  std::uint64_t add(std::weak_ptr<Reply> reply);
  void remove(std::uint64_t id);

  // The bytes the replies held at the last sweep, by their own count.
  std::size_t held_at_last_sweep() const;

 private:
  struct State;  // shared with the sweep's thread, which may outlive this object by a sweep
  static void run(std::shared_ptr<State> state);
  static void sweep(State& state);

  std::shared_ptr<State> state_;
  std::thread sweeper_;
};

}  // namespace tvk::dispatch
