#include "helpers/runtime/memory_budget.h"

#include <cstdint>
#include <utility>

namespace tvk::runtime {

MemoryBudget::Lease::Lease(Lease&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(other.bytes_) {}

MemoryBudget::Lease::~Lease() {
  if (budget_) budget_->give_back(bytes_);
}

std::optional<MemoryBudget::Lease> MemoryBudget::take(std::size_t bytes) {
  // Nothing can exceed this limit: no reading, and nothing to give back.
  if (limit_ == SIZE_MAX) return Lease(nullptr, bytes);
  const Clock::time_point now = now_();
  bool claimed = false;
  {
    std::lock_guard lock(mutex_);
    const bool stale =
        reading_published_ == 0 || now - read_at_ >= kReadingAge || taken_total_ - taken_at_reading_ >= kReadingDrift;
    // A stale reading that another take is renewing still serves: nobody waits on it.
    if (!stale || reading_.load(std::memory_order_relaxed)) {
      if (auto lease = take_if_fits(bytes)) return lease;
    } else {
      reading_.store(true, std::memory_order_relaxed);
      claimed = true;
    }
  }
  // Stale, or no room by the last reading, which freed blocks may have made too strict: the
  // answer rests on a fresh reading.
  auto lock = read_in_use(now);
  if (claimed) reading_.store(false, std::memory_order_relaxed);
  return take_if_fits(bytes);
}

std::unique_lock<std::mutex> MemoryBudget::read_in_use(Clock::time_point now) {
  std::unique_lock lock(mutex_);
  const std::uint64_t reading = ++readings_begun_;
  // Blocks filled while the allocator is read are counted twice, in the reading and in
  // filled_total_ past its mark, until the next reading: too strict, never too lax.
  const std::size_t taken_mark = taken_total_;
  const std::size_t filled_mark = filled_total_;
  lock.unlock();
  const std::size_t in_use = in_use_();
  lock.lock();
  if (reading > reading_published_) {
    reading_published_ = reading;
    last_in_use_ = in_use;
    taken_at_reading_ = taken_mark;
    filled_at_reading_ = filled_mark;
    read_at_ = now;
  }
  return lock;
}

std::optional<MemoryBudget::Lease> MemoryBudget::take_if_fits(std::size_t bytes) {
  const std::size_t filled = filled_total_ - filled_at_reading_;
  const std::size_t committed = last_in_use_ + filled + taken_;
  if (committed > limit_ || bytes > limit_ - committed) return std::nullopt;
  taken_ += bytes;
  taken_total_ += bytes;
  return Lease(this, bytes);
}

void MemoryBudget::give_back(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  taken_ -= bytes;
  filled_total_ += bytes;
}

MemoryBudget& unbounded_budget() {
  static MemoryBudget budget(SIZE_MAX);
  return budget;
}

}  // namespace tvk::runtime
