#pragma once
// The listening socket: one of the address's family, bound with no option set before (no address
// reuse; an IPv6 socket keeps the system's treatment of IPv4 clients), backlog 128, non-blocking.

#include "core/error.h"
#include "server/serving/socket_address.h"

namespace tvk::serving {

inline constexpr int listen_backlog = 128;

// The socket's descriptor. The error's message reads "{text} (os error {n})".
Result<int> bind_listener(const SocketAddress& address);

}  // namespace tvk::serving
