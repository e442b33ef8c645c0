#include "server/startup/listen_address.h"

#include <gtest/gtest.h>

namespace tvk::startup {
namespace {

ServerConfig with(std::optional<std::string> ip, std::optional<std::uint16_t> port) {
  ServerConfig s;
  s.ip = std::move(ip);
  s.port = port;
  return s;
}

TEST(ListenAddress, LiteralsAreTakenWithoutLookup) {
  struct Case {
    std::optional<std::string> ip;
    std::optional<std::uint16_t> port;
    std::string address;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "[::]:50066"},
      {std::string("0.0.0.0"), std::nullopt, "0.0.0.0:50066"},
      {std::string("127.0.0.1"), 8080, "127.0.0.1:8080"},
      {std::string("::1"), 0, "[::1]:0"},
      {std::string("::ffff:10.1.2.3"), 1, "[::ffff:10.1.2.3]:1"},
      {std::string("fe80::1:2:3:4"), 2, "[fe80::1:2:3:4]:2"},
  };
  for (const auto& c : cases) {
    auto r = listen_address(with(c.ip, c.port));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->to_string(), c.address);
  }
}

TEST(ListenAddress, OtherTextsGoToTheResolver) {
  // "localhost" resolves through /etc/hosts; the port is put into the answer.
  auto local = listen_address(with(std::string("localhost"), 7));
  ASSERT_TRUE(local) << local.error().message;
  EXPECT_EQ(local->port(), 7);
  // A leading zero, brackets or an empty host are no literals; the resolver refuses them here.
  for (const char* host : {"010.0.0.1", "[::1]", "host.invalid", "1.2.3.4.5", "::1%lo"}) {
    auto r = listen_address(with(std::string(host), 1));
    if (r) {
      // Some resolvers answer for odd names; then the answer carries the port.
      EXPECT_EQ(r->port(), 1) << host;
      continue;
    }
    EXPECT_NE(r.error().message.find(" (os error "), std::string::npos) << host << ": " << r.error().message;
  }
  auto nul = listen_address(with(std::string("local\0host", 10), 1));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().message, "file name contained an unexpected NUL byte");
}

}  // namespace
}  // namespace tvk::startup
