/*
 * Checks the worker count for an unset variable, for plain and signed numbers, and for refused
 * texts. Whole messages are compared, so a change of wording in the parser fails here.
 */
#include "server/startup/worker_threads.h"

#include <gtest/gtest.h>

#include "helpers/runtime/processor_count.h"

namespace tvk::startup {
namespace {

TEST(WorkerThreads, CountFromTheVariable) {
  EXPECT_EQ(*worker_count(std::nullopt), runtime::logical_processor_count());
  EXPECT_EQ(*worker_count(std::string("3")), 3u);
  EXPECT_EQ(*worker_count(std::string("+3")), 3u);
  struct Case {
    const char* value;
    const char* message;
  };
  // The near pairs matter: "+0" passes the sign and is refused as zero, while "-1" fails at its
  // first character. The space in " 3" is not trimmed and shows up as a second space in the
  // message. The last value fails the encoding check, whose message leaves the value out.
  const Case refused[] = {
      {"0", "\"TVK_WORKER_THREADS\" cannot be set to 0"},
      {"+0", "\"TVK_WORKER_THREADS\" cannot be set to 0"},
      {"abc", "\"TVK_WORKER_THREADS\" must be an unsigned integer, error: invalid digit found in string, value: abc"},
      {"-1", "\"TVK_WORKER_THREADS\" must be an unsigned integer, error: invalid digit found in string, value: -1"},
      {" 3", "\"TVK_WORKER_THREADS\" must be an unsigned integer, error: invalid digit found in string, value:  3"},
      {"",
       "\"TVK_WORKER_THREADS\" must be an unsigned integer, error: cannot parse integer from empty string, value: "},
      {"+", "\"TVK_WORKER_THREADS\" must be an unsigned integer, error: invalid digit found in string, value: +"},
      {"99999999999999999999999",
       "\"TVK_WORKER_THREADS\" must be an unsigned integer, error: number too large to fit "
       "in target type, value: 99999999999999999999999"},
      {"\xff", "\"TVK_WORKER_THREADS\" must be valid unicode"},
  };
  for (const auto& c : refused) {
    auto r = worker_count(std::string(c.value));
    ASSERT_FALSE(r) << c.value;
    EXPECT_EQ(r.error(), c.message);
  }
}

}  // namespace
}  // namespace tvk::startup
