#pragma once
// Room for a large block that a call is about to build, weighed against the process's memory bound
// before the block exists: the bytes the allocator counts in use, plus the room other builds took
// and have not filled yet. A block that does not fit is refused, so a client that asks for more
// than the process may hold gets an answer instead of taking the process past its bound.
//
// Reading the allocator's count costs tens of microseconds (jemalloc merges every arena's
// statistics), more than most blocks cost to make, so a take reuses the last reading while it is
// younger than `kReadingAge` and less than `kReadingDrift` of room was taken since. Between
// readings the budget counts a lease's bytes as in use once the lease is gone, as its block then
// is. What a take can miss is therefore bounded: the bytes that code outside any lease allocated
// in the last `kReadingAge`, and never more room than `kReadingDrift` taken on a stale reading.
// Freed blocks it misses make it stricter, not looser: a take it would refuse reads afresh
// first. One take at a time reads; the others go on with the last reading meanwhile, so builds
// never wait on each other's reading.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "helpers/runtime/process_memory.h"

namespace tvk::runtime {

class MemoryBudget {
 public:
  using Clock = std::chrono::steady_clock;

  // How long a reading of the allocator stands, and how much room may be taken on it before
  // the next take reads again.
  static constexpr Clock::duration kReadingAge = std::chrono::milliseconds(250);
  static constexpr std::size_t kReadingDrift = std::size_t{4} << 20;

  // Room for one block that is about to be made. Keep it until the block exists: from then on the
  // allocator counts the block's bytes in use, and the lease, once gone, no longer counts them a
  // second time.
  class Lease {
   public:
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&&) = delete;
    Lease(const Lease&) = delete;
    ~Lease();

   private:
    friend class MemoryBudget;
    Lease(MemoryBudget* budget, std::size_t bytes) : budget_(budget), bytes_(bytes) {}
    MemoryBudget* budget_;
    std::size_t bytes_;
  };

  // `limit` is what the process may hold in use with the block built. `in_use` tells the bytes in
  // use now: the allocator's count unless a test gives another, as it may give the clock.
  explicit MemoryBudget(std::size_t limit, std::function<std::size_t()> in_use = allocated_bytes,
                        std::function<Clock::time_point()> now = Clock::now)
      : limit_(limit), in_use_(std::move(in_use)), now_(std::move(now)) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Room for `bytes` more while the lease lives; none when they would take the process past the
  // limit. The budget outlives its leases. Safe from any thread. A budget of no limit (SIZE_MAX)
  // never refuses and never reads the allocator.
  std::optional<Lease> take(std::size_t bytes);

  // What the process may hold in use, for the message that refuses a block.
  std::size_t limit() const noexcept { return limit_; }

 private:
  // Reads the allocator and publishes the reading unless a newer one was published meanwhile.
  // Returns with mutex_ held, so that the caller decides on what it read.
  std::unique_lock<std::mutex> read_in_use(Clock::time_point now);
  // Room for `bytes` by the last reading; mutex_ held.
  std::optional<Lease> take_if_fits(std::size_t bytes);
  void give_back(std::size_t bytes);

  const std::size_t limit_;
  const std::function<std::size_t()> in_use_;
  const std::function<Clock::time_point()> now_;
  std::atomic<bool> reading_{false};  // a take is reading because the last reading grew stale

  // Guarded by mutex_, which is held only to add and compare, never while the allocator is read.
  std::mutex mutex_;
  std::size_t taken_ = 0;             // room leased and not yet given back
  std::size_t taken_total_ = 0;       // all room ever leased
  std::size_t filled_total_ = 0;      // all room ever given back, its blocks made by then
  std::size_t last_in_use_ = 0;       // the allocator's count at the last reading
  std::size_t taken_at_reading_ = 0;  // taken_total_ and filled_total_ when it began
  std::size_t filled_at_reading_ = 0;
  Clock::time_point read_at_{};  // when it began
  std::uint64_t readings_begun_ = 0;
  std::uint64_t reading_published_ = 0;  // which of them it is; 0 before the first
};

// The process's one budget of no limit, for the tests and benches that want no bound.
MemoryBudget& unbounded_budget();

}  // namespace tvk::runtime
