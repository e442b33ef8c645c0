/*
 * Tests the choice of resets on fixed tables with a bound of 1000, then the sweeping thread with a
 * fake reply and a fixed count of bytes in use. The tables pass their own `now`, so only the
 * thread's test depends on real time.
 */
#include "server/dispatch/reply_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

namespace tvk::dispatch {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::vector<std::uint64_t> ids(const std::vector<ResetChoice>& choices) {
  std::vector<std::uint64_t> out;
  for (const auto& c : choices) out.push_back(c.id);
  return out;
}

TEST(ReplyMemory, ResetsTheLongestStalledFirstNearTheBound) {
  ReplyLimits limits;
  limits.memory_limit = 1000;
  const auto now = Clock::now();
  std::vector<ReplyUse> nine;  // stalled 1 s to 9 s, id 9 the longest
  for (std::uint64_t i = 1; i <= 9; ++i) nine.push_back({i, 100, true, now - std::chrono::seconds(i)});
  // In the second case 1200 is above 875; id 2 leaves 900 and id 1 leaves 600, which is under 750,
  // so ids 4 and 3 stay. With `nine`, id 9 brings 900 to 800, still above 750, so id 8 goes too.
  struct Case {
    const char* what;
    std::size_t in_use;
    std::vector<ReplyUse> uses;
    std::vector<std::uint64_t> reset;
  };
  // clang-format off
  const Case cases[] = {
      {"below seven eighths nothing is reset, stalled or not", 800,
       {{1, 400, true, now - 10s}, {2, 400, true, now - 20s}}, {}},
      {"above it the longest stalled goes first, until three quarters are reached", 1200,
       {{1, 300, true, now - 10s}, {2, 300, true, now - 20s}, {3, 300, true, now - 5s}, {4, 300, true, now - 7s}}, {2, 1}},
      {"going below seven eighths is not enough: three quarters are", 900, nine, {9, 8}},
      {"the bytes in use decide, not the replies' own count", 2000,
       {{1, 100, true, now - 10s}, {2, 100, true, now - 20s}}, {2, 1}},
      {"what a reply being reset holds counts as gone", 1100,
       {{1, 300, true, now - 30s, true}, {2, 300, true, now - 10s}}, {}},
      {"a stall counts from a second on", 950,
       {{1, 300, true, now - 900ms}, {2, 300, true, now - 2s}}, {2}},
      {"streams that read, or that have nothing waiting, are never reset", 950,
       {{1, 500, true, now - 100ms}, {2, 300, false, now - 60s}, {3, 150, true, now - 3s}}, {3}},
      {"a stream stalled past the idle time-out goes whatever the memory", 30,
       {{1, 10, true, now - 6min}, {2, 10, false, now - 6min}, {3, 10, true, now - 4min}}, {1}},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(ids(choose_resets(c.uses, c.in_use, limits, now)), c.reset) << c.what;
  auto idle = choose_resets({{7, 10, true, now - 6min}}, 10, limits, now);
  ASSERT_EQ(idle.size(), 1u);
  EXPECT_TRUE(idle[0].idle);
}

// A reply that takes nothing while it holds more than the bound allows.
struct StalledReply final : ReplyMemory::Reply {
  // The time is read anew at each call, and the sweep reads its own clock later, so the stall it
  // reports is at least 10,000 ms.
  ReplyUse use() const override { return {0, 900, true, Clock::now() - 10s}; }
  void reset_stalled(bool, std::size_t held, std::chrono::milliseconds stalled_for) override {
    seen_held = held;
    seen_stalled_ms = stalled_for.count();
    ++resets;
  }
  std::atomic<int> resets{0};
  std::size_t seen_held = 0;
  long seen_stalled_ms = 0;
};

TEST(ReplyMemory, TheSweepResetsAStalledReplyAndForgetsRemovedOnes) {
  ReplyLimits limits;
  limits.memory_limit = 1000;
  limits.sweep_interval = 5ms;
  // A constant 950 stays above 875, and a 10 s stall is far from the idle time-out, so the reset
  // is for memory.
  ReplyMemory memory(limits, [] { return std::size_t{950}; });
  auto stalled = std::make_shared<StalledReply>();
  const auto id = memory.add(stalled);
  // Polls for about two seconds at least before giving up, and stops at the first reset.
  for (int i = 0; i < 400 && stalled->resets == 0; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_GT(stalled->resets, 0);
  EXPECT_EQ(stalled->seen_held, 900u);
  EXPECT_GE(stalled->seen_stalled_ms, 10'000);
  memory.remove(id);
  // A sweep that took its pointer before the removal may still reset the reply; this pause lets it
  // finish before the count is read.
  std::this_thread::sleep_for(30ms);
  const int after = stalled->resets;
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(stalled->resets, after);
  // A sweep without live replies still stores its sum, which is zero.
  EXPECT_EQ(memory.held_at_last_sweep(), 0u);
}

}  // namespace
}  // namespace tvk::dispatch
