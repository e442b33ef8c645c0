#include "server/serving/socket_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace tvk::serving {

std::uint16_t SocketAddress::port() const {
  if (family() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(storage).sin_port);
  return ntohs(reinterpret_cast<const sockaddr_in6&>(storage).sin6_port);
}

std::string SocketAddress::to_string() const {
  char buf[INET6_ADDRSTRLEN] = {};
  if (family() == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(storage).sin_addr, buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(port());
  }
  const auto& a6 = reinterpret_cast<const sockaddr_in6&>(storage);
  inet_ntop(AF_INET6, &a6.sin6_addr, buf, sizeof buf);
  std::string text = "[" + std::string(buf);
  if (a6.sin6_scope_id != 0) text += "%" + std::to_string(a6.sin6_scope_id);
  return text + "]:" + std::to_string(port());
}

}  // namespace tvk::serving
