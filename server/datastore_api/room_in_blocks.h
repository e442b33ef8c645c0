#pragma once
// Room for records made one by one as their rows arrive, taken from the memory bound a block at a
// time: one take per block leaves each row's weighing a subtraction.

#include <cstddef>
#include <optional>
#include <string_view>

#include "helpers/runtime/memory_budget.h"
#include "server/datastore_api/datastore_error.h"

namespace tvk::datastore {

// The number of records a full list grows to on its next one.
inline std::size_t grown_capacity(std::size_t size) { return size == 0 ? 1 : 2 * size; }

class RoomInBlocks {
 public:
  static constexpr std::size_t block_bytes = std::size_t{1} << 20;
  // The first bytes of a call's records take no room: every call holds that much anyway, and a
  // small answer then never weighs.
  static constexpr std::size_t free_bytes = std::size_t{64} << 10;

  explicit RoomInBlocks(runtime::MemoryBudget& budget) : budget_(budget), left_(free_bytes) {}

  // Room for `bytes` more records, taken before they are made; RESOURCE_EXHAUSTED naming `what`
  // ("The layers of the boreholes requested") when the bound has none.
  DsResult<void> take(std::size_t bytes, std::string_view what) {
    if (bytes <= left_) {
      left_ -= bytes;
      return {};
    }
    return take_block(bytes, what);
  }

 private:
  DsResult<void> take_block(std::size_t bytes, std::string_view what);

  runtime::MemoryBudget& budget_;
  std::size_t left_;
  // The block being filled; the blocks before it are in the allocator's count by now.
  std::optional<runtime::MemoryBudget::Lease> lease_;
};

}  // namespace tvk::datastore
