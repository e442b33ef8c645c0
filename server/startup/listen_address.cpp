/*
 * Turns the configured host and port into one socket address. The host is tried as an IPv4
 * literal, then as an IPv6 literal, and only then given to getaddrinfo, so a literal never waits
 * for a lookup. The port takes no part in the lookup; with_port writes it into the address
 * whichever way that was found.
 */
#include "server/startup/listen_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "core/os_error.h"

namespace tvk::startup {
namespace {

// Exactly four decimal numbers 0..255 without leading zeros.
bool parse_ipv4(const std::string& host, in_addr& out) {
  std::size_t pos = 0;
  std::uint32_t value = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= host.size() || host[pos] != '.') return false;
      ++pos;
    }
    const std::size_t start = pos;
    unsigned n = 0;
    // Stops after three digits, so n stays at 999 or less; a fourth digit is left standing and
    // fails the check for "." or for the end.
    while (pos < host.size() && host[pos] >= '0' && host[pos] <= '9' && pos - start < 3)
      n = n * 10 + unsigned(host[pos++] - '0');
    const std::size_t len = pos - start;
    if (len == 0 || n > 255 || (len > 1 && host[start] == '0')) return false;
    value = (value << 8) | n;
  }
  if (pos != host.size()) return false;
  out.s_addr = htonl(value);
  return true;
}

// RFC 4291 text form; an embedded IPv4 part follows the IPv4 rule above.
bool parse_ipv6(const std::string& host, in6_addr& out) {
  // Also keeps out NUL and "%", so c_str() below passes the whole text.
  if (host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos) return false;
  if (auto colon = host.rfind(':'); colon != std::string::npos && host.find('.', colon) != std::string::npos) {
    in_addr v4{};
    if (!parse_ipv4(host.substr(colon + 1), v4)) return false;
  }
  return inet_pton(AF_INET6, host.c_str(), &out) == 1;
}

// Needs an IPv4 or IPv6 address: a family other than AF_INET has its port written as for IPv6.
serving::SocketAddress with_port(const sockaddr* sa, socklen_t length, std::uint16_t port) {
  serving::SocketAddress address;
  std::memcpy(&address.storage, sa, length);
  address.length = length;
  if (sa->sa_family == AF_INET)
    reinterpret_cast<sockaddr_in&>(address.storage).sin_port = htons(port);
  else
    reinterpret_cast<sockaddr_in6&>(address.storage).sin6_port = htons(port);
  return address;
}

}  // namespace

Result<serving::SocketAddress> listen_address(const ServerConfig& server) {
  // An ip given as "" stays empty and goes to the resolver; the default is only for an absent one.
  const std::string host = server.ip ? *server.ip : kDefaultIp;
  const std::uint16_t port = server.port ? *server.port : kDefaultPort;
  in_addr v4{};
  in6_addr v6{};
  if (parse_ipv4(host, v4)) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = v4;
    return with_port(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, port);
  }
  if (parse_ipv6(host, v6)) {
    sockaddr_in6 sa{};  // flow label and scope 0
    sa.sin6_family = AF_INET6;
    sa.sin6_addr = v6;
    return with_port(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, port);
  }
  // c_str() would end at the NUL, and a shorter name would be looked up.
  if (host.find('\0') != std::string::npos)
    return unexpected(Error::plain("file name contained an unexpected NUL byte"));

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0) {
    if (rc == EAI_SYSTEM) {
      return unexpected(Error::plain(os_error_text(errno)));
    }
    return unexpected(Error::plain(std::string(gai_strerror(rc)) + " (os error " + std::to_string(rc) + ")"));
  }
  // Frees the list on both ways out; with_port has copied the address by then.
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, freeaddrinfo);
  for (auto* ai = found; ai; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET || ai->ai_family == AF_INET6) return with_port(ai->ai_addr, ai->ai_addrlen, port);
  }
  return unexpected(Error::plain("Socket address could not be resolved"));
}

}  // namespace tvk::startup
