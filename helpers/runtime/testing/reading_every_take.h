#pragma once
// A clock for a test budget that must read its `in_use` at every take, as the tests that count
// or plant readings do: each time it is asked it is one reading age later.

#include <atomic>
#include <functional>
#include <memory>

#include "helpers/runtime/memory_budget.h"

namespace tvk::runtime::testing {

inline std::function<MemoryBudget::Clock::time_point()> reading_every_take() {
  auto ticks = std::make_shared<std::atomic<MemoryBudget::Clock::rep>>(0);
  return [ticks] { return MemoryBudget::Clock::time_point(MemoryBudget::kReadingAge * ++*ticks); };
}

}  // namespace tvk::runtime::testing
