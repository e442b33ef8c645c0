#pragma once
// The one socket address the server listens on, from `ip` (default "::") and `port` (50066).

#include <string>

#include "core/error.h"
#include "server/serving/socket_address.h"
#include "server/startup/config.h"

namespace tvk::startup {

inline constexpr const char* kDefaultIp = "::";
inline constexpr std::uint16_t kDefaultPort = 50066;

// Literal IPv4 and IPv6 addresses are taken as they are; anything else goes to the resolver,
// whose first IPv4 or IPv6 answer is used. The error's message is its whole text.
Result<serving::SocketAddress> listen_address(const ServerConfig& server);

}  // namespace tvk::startup
