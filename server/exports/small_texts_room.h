#pragma once
// Room for many small texts of an answer, drawn from a larger lease of the memory budget: a new
// lease is taken only when the one held runs out, so that the growths of thousands of small texts
// cost a look at the budget every few hundred KiB instead of one each. The texts already made
// count twice (in the allocator and in the lease) until the lease is replaced: at most one lease.

#include <cstddef>
#include <optional>

#include "helpers/runtime/memory_budget.h"

namespace tvk::exports {

class SmallTextsRoom {
 public:
  static constexpr std::size_t kLeaseBytes = 256 * 1024;

  // Pieces weighed against `budget`.
  explicit SmallTextsRoom(runtime::MemoryBudget& budget) : budget_(budget) {}
  SmallTextsRoom(const SmallTextsRoom&) = delete;
  SmallTextsRoom& operator=(const SmallTextsRoom&) = delete;

  // Room for a piece of `bytes` about to be made; false when the budget has none. A tight budget
  // is asked for the piece alone when a whole lease does not fit.
  [[nodiscard]] bool draw(std::size_t bytes);
  runtime::MemoryBudget& budget() const noexcept { return budget_; }

 private:
  runtime::MemoryBudget& budget_;
  std::optional<runtime::MemoryBudget::Lease> lease_;
  std::size_t left_ = 0;
};

}  // namespace tvk::exports
