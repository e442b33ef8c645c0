#pragma once
// Room for a piece of an answer that a call is about to build before its first reply, weighed
// against the process's memory bound: a piece that does not fit ends the call with
// RESOURCE_EXHAUSTED before it exists, instead of taking the process past the bound.

#include <cstddef>
#include <optional>
#include <string>

#include "helpers/runtime/memory_budget.h"
#include "server/datastore_api/datastore_error.h"

namespace tvk::datastore {

// The text that refuses `bytes` for `what` ("The layer data of borehole B1").
std::string no_room_text(const std::string& what, std::size_t bytes, const runtime::MemoryBudget& budget);
// The refusal itself: RESOURCE_EXHAUSTED with that text.
Report no_room(const std::string& what, std::size_t bytes, const runtime::MemoryBudget& budget);

// Room for `bytes` more, to be kept until the piece is made; reset() gives it back sooner.
DsResult<std::optional<runtime::MemoryBudget::Lease>> take_room(runtime::MemoryBudget& budget, std::size_t bytes,
                                                                const std::string& what);

}  // namespace tvk::datastore
