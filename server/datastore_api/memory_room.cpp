#include "server/datastore_api/memory_room.h"

namespace tvk::datastore {

std::string no_room_text(const std::string& what, std::size_t bytes, const runtime::MemoryBudget& budget) {
  // The budget's limit is what the server lets answers take while they are built, below the memory
  // bound an operator sets: the text names it as that, so the number is one a reader can place.
  return what + " would take " + std::to_string(bytes) + " bytes, more than is free now of the " +
         std::to_string(budget.limit()) + " bytes the server builds answers in";
}

Report no_room(const std::string& what, std::size_t bytes, const runtime::MemoryBudget& budget) {
  return Report::from(CarriedStatus{rpc::StatusCode::RESOURCE_EXHAUSTED, no_room_text(what, bytes, budget)});
}

DsResult<std::optional<runtime::MemoryBudget::Lease>> take_room(runtime::MemoryBudget& budget, std::size_t bytes,
                                                                const std::string& what) {
  auto lease = budget.take(bytes);
  if (!lease) return unexpected(no_room(what, bytes, budget));
  return std::optional<runtime::MemoryBudget::Lease>(std::move(*lease));
}

}  // namespace tvk::datastore
