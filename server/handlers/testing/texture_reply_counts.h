#pragma once
// How many GetLithologyTextures replies are stopped for their clients, for tests that watch a
// server from outside its calls. The replies count as they stop and resume; only tests read it.

#include <cstddef>

namespace tvk::handlers::testing {

// Replies now stopped until the transport has taken enough of their items (process-wide).
std::size_t texture_replies_waiting_for_client();

}  // namespace tvk::handlers::testing
