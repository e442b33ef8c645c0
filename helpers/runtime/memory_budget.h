#pragma once
// Room for a large block that a call is about to build, weighed against the process's memory bound
// before the block exists: the bytes the allocator counts in use, plus the room other builds took
// and have not filled yet. A block that does not fit is refused, so a client that asks for more
// than the process may hold gets an answer instead of taking the process past its bound.

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>

#include "helpers/runtime/process_memory.h"

namespace tvk::runtime {

class MemoryBudget {
 public:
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
  // use now: the allocator's count unless a test gives another.
  explicit MemoryBudget(std::size_t limit, std::function<std::size_t()> in_use = allocated_bytes)
      : limit_(limit), in_use_(std::move(in_use)) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Room for `bytes` more while the lease lives; none when they would take the process past the
  // limit. The budget outlives its leases.
  std::optional<Lease> take(std::size_t bytes);

  // What the process may hold in use, for the message that refuses a block.
  std::size_t limit() const noexcept { return limit_; }

 private:
  void give_back(std::size_t bytes);

  const std::size_t limit_;
  const std::function<std::size_t()> in_use_;
  std::mutex mutex_;
  std::size_t taken_ = 0;  // room leased and not yet given back
};

}  // namespace tvk::runtime
