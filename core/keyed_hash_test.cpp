#include "core/keyed_hash.h"

#include <string>

#include <gtest/gtest.h>

namespace tvk {
namespace {

// The reference outputs of SipHash-2-4 under the key 00 01 ... 0f for the messages 00 01 ...
// of each length: the tail of a message and a whole block are mixed as the algorithm says.
TEST(KeyedHash, IsSipHash) {
  const std::pair<std::size_t, std::uint64_t> cases[] = {
      {0, 0x726fdb47dd0e0e31}, {1, 0x74f839c593dc67fd},  {7, 0xab0200f58b01d137},
      {8, 0x93f5f5799a932462}, {15, 0xa129ca6149be45e5},
  };
  for (const auto& [length, expected] : cases) {
    std::string message;
    for (std::size_t i = 0; i < length; ++i) message += static_cast<char>(i);
    EXPECT_EQ(siphash(0x0706050403020100, 0x0f0e0d0c0b0a0908, message), expected) << length;
  }
}

}  // namespace
}  // namespace tvk
