#pragma once
// A socket address to listen on, IPv4 or IPv6, with its text form.

#include <sys/socket.h>

#include <cstdint>
#include <string>

namespace tvk::serving {

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  int family() const { return storage.ss_family; }
  std::uint16_t port() const;
  // "1.2.3.4:50066" or "[::1]:50066".
  std::string to_string() const;
};

}  // namespace tvk::serving
