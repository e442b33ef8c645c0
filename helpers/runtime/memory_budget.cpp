#include "helpers/runtime/memory_budget.h"

#include <utility>

namespace tvk::runtime {

MemoryBudget::Lease::Lease(Lease&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(other.bytes_) {}

MemoryBudget::Lease::~Lease() {
  if (budget_) budget_->give_back(bytes_);
}

std::optional<MemoryBudget::Lease> MemoryBudget::take(std::size_t bytes) {
  // Under the lock, so that two builds never both count on the same free bytes.
  std::lock_guard lock(mutex_);
  const std::size_t in_use = in_use_();
  const std::size_t committed = in_use + taken_;
  if (committed > limit_ || bytes > limit_ - committed) return std::nullopt;
  taken_ += bytes;
  return Lease(this, bytes);
}

void MemoryBudget::give_back(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  taken_ -= bytes;
}

}  // namespace tvk::runtime
