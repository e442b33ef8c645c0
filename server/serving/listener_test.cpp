/*
 * Binds real loopback sockets through bind_listener and reads their state back from the system
 * with getsockname and getsockopt. Port 0 lets the system pick a free port, so no test depends on
 * a fixed one; the address-in-use test reads the picked port back and binds it a second time.
 */
#include "server/serving/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tvk::serving {
namespace {

SocketAddress address(int family, const char* text, std::uint16_t port) {
  SocketAddress a;
  if (family == AF_INET) {
    auto* sa = reinterpret_cast<sockaddr_in*>(&a.storage);
    sa->sin_family = AF_INET;
    sa->sin_port = htons(port);
    inet_pton(AF_INET, text, &sa->sin_addr);
    a.length = sizeof(sockaddr_in);
  } else {
    auto* sa = reinterpret_cast<sockaddr_in6*>(&a.storage);
    sa->sin6_family = AF_INET6;
    sa->sin6_port = htons(port);
    inet_pton(AF_INET6, text, &sa->sin6_addr);
    a.length = sizeof(sockaddr_in6);
  }
  return a;
}

int option(int fd, int level, int name) {
  // Stays -1 when getsockopt fails, so a failed read matches neither the 0 nor the 1 expected
  // below.
  int v = -1;
  socklen_t len = sizeof v;
  ::getsockopt(fd, level, name, &v, &len);
  return v;
}

TEST(Listener, ASocketOfTheAddressFamilyWithNoOptionSet) {
  struct Case {
    int family;
    const char* ip;
  };
  for (const Case& c : {Case{AF_INET, "127.0.0.1"}, Case{AF_INET6, "::1"}}) {
    auto fd = bind_listener(address(c.family, c.ip, 0));
    ASSERT_TRUE(fd) << fd.error().message;
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    ::getsockname(*fd, reinterpret_cast<sockaddr*>(&bound), &len);
    EXPECT_EQ(bound.ss_family, c.family) << c.ip;
    EXPECT_EQ(option(*fd, SOL_SOCKET, SO_REUSEADDR), 0) << c.ip;
    EXPECT_EQ(option(*fd, SOL_SOCKET, SO_REUSEPORT), 0) << c.ip;
    // Becomes 1 with listen(); bind() alone leaves it 0.
    EXPECT_EQ(option(*fd, SOL_SOCKET, SO_ACCEPTCONN), 1) << c.ip;
    ::close(*fd);
  }
}

TEST(Listener, AnAddressInUseIsTheSystemsError) {
  auto first = bind_listener(address(AF_INET, "127.0.0.1", 0));
  ASSERT_TRUE(first);
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  ::getsockname(*first, reinterpret_cast<sockaddr*>(&bound), &len);
  // The first socket still listens, which is what makes this bind fail; ntohs undoes the network
  // order, since address() applies htons again.
  auto second = bind_listener(address(AF_INET, "127.0.0.1", ntohs(bound.sin_port)));
  ASSERT_FALSE(second);
  // 98 is EADDRINUSE on Linux, so this text is tied to that platform.
  EXPECT_EQ(second.error().message, "Address already in use (os error 98)");
  ::close(*first);
}

}  // namespace
}  // namespace tvk::serving
