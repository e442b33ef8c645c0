#pragma once
// What the log operations build before their first reply, weighed against the process's memory
// bound before each piece is made: a piece that does not fit ends the call with
// RESOURCE_EXHAUSTED instead of taking the process past the bound.

#include <cstddef>
#include <optional>
#include <string>

#include "helpers/runtime/memory_budget.h"
#include "server/datastore_api/datastore_error.h"

namespace tvk::borehole_logs {

// Room for `bytes` more, held until the piece is made; none needed without a budget. `what` names
// the piece in the refusal ("the LAS text of borehole B1").
datastore::DsResult<std::optional<runtime::MemoryBudget::Lease>> room_for(runtime::MemoryBudget* budget,
                                                                          std::size_t bytes, const std::string& what);

}  // namespace tvk::borehole_logs
