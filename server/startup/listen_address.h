#pragma once
// The one socket address the server listens on, from `ip` (default "::") and `port` (50066).

#include <sys/socket.h>

#include <string>

#include "core/error.h"
#include "server/startup/config.h"

namespace tvk::server {

inline constexpr const char* kDefaultIp = "::";
inline constexpr std::uint16_t kDefaultPort = 50066;

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  int family() const { return storage.ss_family; }
  std::uint16_t port() const;
  // "1.2.3.4:50066" or "[::1]:50066".
  std::string to_string() const;
};

// Literal IPv4 and IPv6 addresses are taken as they are; anything else goes to the resolver,
// whose first IPv4 or IPv6 answer is used. The error's message is its whole text.
Result<SocketAddress> listen_address(const ServerConfig& server);

}  // namespace tvk::server
