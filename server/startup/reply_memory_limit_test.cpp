/*
 * Checks how the text of a reply memory limit becomes a byte count. An absent value gives an
 * eighth of the usable memory, and a whole number with an optional suffix is scaled by powers of
 * 1024. Refused text comes back inside the error message.
 */
#include "server/startup/reply_memory_limit.h"

#include <gtest/gtest.h>

namespace tvk::startup {
namespace {

TEST(ReplyMemoryLimit, BytesWithOptionalSuffix) {
  EXPECT_EQ(*reply_memory_limit(std::nullopt), usable_memory() / 8);
  struct Accepted {
    const char* value;
    std::size_t bytes;
  };
  const Accepted accepted[] = {
      {"1", 1}, {"4096", 4096}, {"64K", 64u << 10}, {"512M", 512u << 20}, {"2G", std::size_t{2} << 30},
  };
  for (const auto& c : accepted) {
    auto r = reply_memory_limit(std::string(c.value));
    ASSERT_TRUE(r) << c.value;
    EXPECT_EQ(*r, c.bytes) << c.value;
  }
  // 17179869184G is 2^34 times 2^30, one more than a 64-bit size holds, so its digits fit and only
  // the suffix overflows.
  const char* refused[] = {"", "K", "12k", "1.5G", "-1", " 1", "1 G", "1GB", "99999999999999999999", "17179869184G"};
  for (const char* value : refused) {
    auto r = reply_memory_limit(std::string(value));
    ASSERT_FALSE(r) << value;
    EXPECT_EQ(r.error(), std::string("\"TVK_REPLY_MEMORY_LIMIT\" must be a number of bytes, optionally followed by K, "
                                     "M or G, value: ") +
                             value);
  }
  EXPECT_EQ(reply_memory_limit(std::string("0M")).error(), "\"TVK_REPLY_MEMORY_LIMIT\" cannot be set to 0");
}

}  // namespace
}  // namespace tvk::startup
