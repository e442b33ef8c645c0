#include "core/keyed_hash.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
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

// Set for the processes that the test below starts: each prints its hash of kText and ends.
constexpr const char* kPrintHash = "TVK_PRINT_KEYED_HASH";
constexpr const char* kText = "B1";
constexpr const char* kPrinted = "keyed hash: ";

// The hash of kText in a new process of this test binary.
std::optional<std::uint64_t> hash_in_new_process() {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command =
      std::string(kPrintHash) + "=1 '" + self + "' --gtest_filter=KeyedHash.EachProcessDrawsAKeyOfItsOwn";
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) return std::nullopt;
  std::optional<std::uint64_t> hash;
  char line[256];
  while (std::fgets(line, sizeof line, out)) {
    const std::string text(line);
    if (text.starts_with(kPrinted)) hash = std::stoull(text.substr(std::string(kPrinted).size()), nullptr, 16);
  }
  if (::pclose(out) != 0) return std::nullopt;
  return hash;
}

// The key is drawn when a process starts: what an attacker learns of one process's hashes (or
// computes offline) tells nothing of another's.
TEST(KeyedHash, EachProcessDrawsAKeyOfItsOwn) {
  if (std::getenv(kPrintHash)) {
    std::printf("%s%016llx\n", kPrinted, static_cast<unsigned long long>(keyed_hash(kText)));
    return;
  }
  const auto first = hash_in_new_process();
  const auto second = hash_in_new_process();
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_NE(*first, keyed_hash(kText));
  EXPECT_NE(*second, keyed_hash(kText));
}

}  // namespace
}  // namespace tvk
