#pragma once
// The memory that replies in flight hold, server-wide, and what keeps it bounded. Each reply
// holds at most max_unsent_reply_bytes encoded (its producer waits, off any thread, for the client
// to read); what it holds besides are its handler's items still to be sent. When the sum nears the
// bound, the streams whose clients take no data are reset, the longest-stalled first; a stream
// whose client has taken nothing for the idle time-out while data waits is reset in any case.
// A client that reads as it should never meets either.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tvk::dispatch {

struct ReplyLimits {
  // Bytes that all replies in flight may hold together.
  std::size_t memory_limit = std::size_t{1} << 30;
  // A stream counts as stalled once its client has taken nothing for this long while data waits.
  std::chrono::milliseconds stalled_after{1'000};
  // A stalled stream is reset after this long whatever the memory.
  std::chrono::milliseconds idle_timeout{std::chrono::minutes(5)};
  // How often the replies are looked at.
  std::chrono::milliseconds sweep_interval{250};
};

// One reply as the sweep sees it.
struct ReplyUse {
  std::uint64_t id = 0;                              // which reply, as the caller of choose_resets names them
  std::size_t held = 0;                              // bytes, encoded and unsent plus the items still to send
  bool waiting = false;                              // encoded data waits for the client
  std::chrono::steady_clock::time_point last_taken;  // when the client last took data (or the head)
};

struct ResetChoice {
  std::uint64_t id;
  bool idle;  // reset for the idle time-out rather than for the memory
};

// Which replies to reset: those stalled past the idle time-out, then, while the total is above
// seven eighths of the limit, the stalled ones longest-stalled first until it is at or below
// three quarters.
std::vector<ResetChoice> choose_resets(std::vector<ReplyUse> uses, const ReplyLimits& limits,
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

  explicit ReplyMemory(ReplyLimits limits);
  ~ReplyMemory();
  ReplyMemory(const ReplyMemory&) = delete;
  ReplyMemory& operator=(const ReplyMemory&) = delete;

  // Follows `reply` until remove(id).
  std::uint64_t add(std::weak_ptr<Reply> reply);
  void remove(std::uint64_t id);

  // The bytes the replies held at the last sweep.
  std::size_t held_at_last_sweep() const;

 private:
  struct State;  // shared with the sweep's thread, which may outlive this object by a sweep
  static void run(std::shared_ptr<State> state);
  static void sweep(State& state);

  std::shared_ptr<State> state_;
  std::thread sweeper_;
};

}  // namespace tvk::dispatch
