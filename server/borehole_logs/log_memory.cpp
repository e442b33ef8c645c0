/*
 * Takes a lease on the memory budget for a piece about to be built, and turns a refusal into an
 * error that tells the piece, its size and the limit.
 */
#include "server/borehole_logs/log_memory.h"

namespace tvk::borehole_logs {

datastore::DsResult<std::optional<runtime::MemoryBudget::Lease>> room_for(runtime::MemoryBudget* budget,
                                                                          std::size_t bytes, const std::string& what) {
  // An empty optional is still a success: callers test the result for refusal, not the lease
  // inside it.
  if (!budget) return std::optional<runtime::MemoryBudget::Lease>();
  auto lease = budget->take(bytes);
  if (!lease) {
    return unexpected(datastore::Report::from(datastore::CarriedStatus{
        rpc::StatusCode::RESOURCE_EXHAUSTED, what + " would take " + std::to_string(bytes) +
                                                 " bytes, more than the server's memory bound of " +
                                                 std::to_string(budget->limit()) + " bytes leaves room for now"}));
  }
  return std::optional<runtime::MemoryBudget::Lease>(std::move(*lease));
}

}  // namespace tvk::borehole_logs
