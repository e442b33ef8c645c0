#include "server/dispatch/stream_memory.h"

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

// A stream whose client has moved nothing for `still` of its own time.
StreamPace still(std::uint64_t id, std::size_t held, std::chrono::milliseconds still, bool resetting = false) {
  return StreamPace{id, held, resetting, still, still, 0};
}
// A stream whose client moved `moved` bytes in `time` of its own time, and has been still since
// for `still_for`.
StreamPace paced(std::uint64_t id, std::size_t held, std::uint64_t moved, std::chrono::milliseconds time,
                 std::chrono::milliseconds still_for = 0ms) {
  return StreamPace{id, held, false, still_for, time, moved};
}

struct ResetCase {
  const char* what;
  std::size_t in_use;
  std::vector<StreamPace> paces;
  std::vector<std::uint64_t> reset;
};

TEST(StreamMemory, ResetsThoseThatMovedNothingThenTheSlowestToDrainNearTheBound) {
  StreamLimits limits;
  limits.memory_limit = 1000;
  std::vector<StreamPace> nine;  // still 1 s to 9 s, id 9 the longest
  for (std::uint64_t i = 1; i <= 9; ++i) nine.push_back(still(i, 100, std::chrono::seconds(i)));
  // clang-format off
  const ResetCase cases[] = {
      {"below seven eighths nothing is reset, still or not", 800, {still(1, 400, 10s), still(2, 400, 20s)}, {}},
      {"above it the longest still goes first, until three quarters are reached", 1200,
       {still(1, 300, 10s), still(2, 300, 20s), still(3, 300, 5s), still(4, 300, 7s)}, {2, 1}},
      {"going below seven eighths is not enough: three quarters are", 900, nine, {9, 8}},
      {"the bytes in use decide, not the streams' own count", 2000, {still(1, 100, 10s), still(2, 100, 20s)}, {2, 1}},
      {"what a stream being reset holds counts as gone", 1100, {still(1, 300, 30s, true), still(2, 300, 10s)}, {}},
      {"a stream that moved nothing goes before one that moves, however briefly still", 1200,
       {still(1, 300, 900ms), still(2, 300, 2s), paced(3, 300, 1, 4s)}, {2, 1}},
      {"after those that moved nothing, the longest to drain: bytes held over the client's pace", 1250,
       {paced(1, 100, 10'000, 1s),      // 10 ms to drain
        paced(2, 200, 100, 1s),         // 2 s
        still(3, 100, 3s),
        paced(4, 200, 1'000, 4s)},      // 0.8 s
       {3, 2, 4}},
      {"the same bytes moved in more of the client's time drain slower, though less is held", 900,
       {paced(1, 400, 100, 1s),   // 4 s to drain
        paced(2, 200, 100, 8s)},  // 16 s
       {2}},
      {"the largest stream, whose client keeps up, is spared while small slow ones free enough", 950,
       {paced(1, 600, 100'000'000, 1s), paced(2, 100, 100, 4s), paced(3, 100, 50, 4s)}, {3, 2}},
      {"a stream whose client never held it back is the server's wait, never reset", 2000,
       {StreamPace{1, 900, false, 0ms, 0ms, 0}, paced(2, 100, 10, 4s)}, {2}},
      {"a stream still past the idle time-out goes whatever the memory", 30,
       {still(1, 10, 6min), paced(2, 10, 1, 4s), still(3, 10, 4min)}, {1}},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(ids(choose_resets(c.paces, c.in_use, limits)), c.reset) << c.what;
  // Only the idle time-out's resets say so.
  auto idle = choose_resets({still(7, 10, 6min), still(8, 990, 2s)}, 2000, limits);
  ASSERT_EQ(idle.size(), 2u);
  EXPECT_TRUE(idle[0].idle);
  EXPECT_FALSE(idle[1].idle);
}

// The client's pace decides, not a moment's stillness: a stream still for a second after moving
// megabytes drains sooner than those that move kilobytes a second.
TEST(StreamMemory, NearTheBoundStreamsGoByTimeToDrainAlone) {
  StreamLimits limits;
  limits.memory_limit = 16'000'000;  // seven eighths 14 MB, three quarters 12 MB
  // 4 MB held by a client that moved 5 MB in 2 s of its time, then nothing for 1 s: 1.6 s to drain.
  const StreamPace fast = paced(1, 4'000'000, 5'000'000, 2s, 1s);
  // 10 KB/s each: 100 s, 80 s and 60 s to drain.
  const std::vector<StreamPace> slow = {paced(2, 1'000'000, 40'000, 4s), paced(3, 800'000, 40'000, 4s),
                                        paced(4, 600'000, 40'000, 4s)};
  const auto with = [](std::vector<StreamPace> paces, const StreamPace& p) {
    paces.push_back(p);
    return paces;
  };
  // clang-format off
  const ResetCase cases[] = {
      {"a stream still for a second after moving 5 MB goes after those that move 10 KB/s", 14'500'000,
       with(slow, fast), {2, 3, 4, 1}},
      {"and is spared when they free enough", 14'300'000, with(slow, fast), {2, 3, 4}},
      {"those that moved nothing go first, the longest still first whatever they hold", 100'000'000,
       {still(1, 2'000'000, 300ms),
        still(2, 1'000'000, 2s),
        still(3, 10'000, 900ms),
        paced(4, 5'000'000, 1'000, 4s),  // 20,000 s to drain
        still(5, 500'000, 600ms)},
       {2, 3, 5, 1, 4}},
      {"a call its connection holds back, with no data of its own, is still since the connection is", 100'000'000,
       {still(1, 1'000'000, 500ms),
        StreamPace{2, 4'096, false, 800ms, 200ms, 0},  // came 200 ms ago, its connection still for 800 ms
        paced(3, 5'000'000, 1'000, 4s)},
       {2, 1, 3}},
      {"the idle time-out's resets come first, and what they held counts as gone", 16'500'000,
       {still(1, 1'000'000, 3s),
        paced(2, 5'000'000, 1'000, 4s),
        still(3, 2'000'000, 6min),
        still(4, 10'000, 400ms)},
       {3, 1, 4, 2}},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(ids(choose_resets(c.paces, c.in_use, limits)), c.reset) << c.what;
}

TEST(StreamMemory, AClientsPaceCountsOnlyItsOwnTimeOverTheLastWindow) {
  ClientPace pace;
  const auto t0 = Clock::now();
  const auto at = [&](std::chrono::milliseconds ms) { return t0 + ms; };
  constexpr auto window = 4s;
  pace.follow({100, 0, true}, at(0ms), window);
  // The client holds it back and moves 1 KiB every 100 ms: slow, yet never still.
  std::uint64_t moved = 0;
  StreamPace p;
  for (int i = 1; i <= 30; ++i) p = pace.follow({100, moved += 1024, true}, at(i * 100ms), window);
  EXPECT_EQ(p.still_for, 0ms);
  EXPECT_EQ(p.client_time, 3000ms);
  EXPECT_EQ(p.moved, 30u * 1024);
  // Data waits with the client's windows open: the server's wait, which adds no client time.
  for (int i = 31; i <= 39; ++i) p = pace.follow({100, moved, false}, at(i * 100ms), window);
  EXPECT_EQ(p.still_for, 0ms);
  EXPECT_EQ(p.client_time, 3000ms);
  // Then it holds and moves nothing: still, for its own time only. The window is two halves of
  // 2 s: the one begun at 4 s, and the one before it, which holds 1.1 s and 11 KiB.
  for (int i = 40; i <= 55; ++i) p = pace.follow({100, moved, true}, at(i * 100ms), window);
  EXPECT_EQ(p.still_for, 1600ms);
  EXPECT_EQ(p.client_time, 1100ms + 1600ms);
  EXPECT_EQ(p.moved, 11u * 1024);
  // Long silences age out whole.
  p = pace.follow({100, moved, false}, at(20s), window);
  EXPECT_EQ(p.client_time, 0ms);
  EXPECT_EQ(p.moved, 0u);
  EXPECT_EQ(p.still_for, 1600ms);
  p = pace.follow({100, moved + 1, true}, at(20100ms), window);
  EXPECT_EQ(p.still_for, 0ms);
  EXPECT_EQ(p.moved, 1u);
}

TEST(StreamMemory, ACallHeldBackByItsConnectionIsStillSinceTheConnectionIs) {
  ClientPace pace;
  const auto t0 = Clock::now();
  // Its client took nothing on the connection for 3 s before the call came.
  StreamUse waiting{4096, 0, true};
  waiting.connection_still_since = t0 - 3s;
  pace.follow(waiting, t0, 4s);
  EXPECT_EQ(pace.follow(waiting, t0 + 100ms, 4s).still_for, 3100ms);
  // Once the connection lets it go, only its own stillness counts.
  StreamUse own{4096, 0, false};
  EXPECT_EQ(pace.follow(own, t0 + 200ms, 4s).still_for, 100ms);
}

// A stream that holds more than the bound allows and whose client moves nothing.
struct StillStream final : StreamMemory::Stream {
  StreamUse use() const override { return {900, 0, true}; }
  void reset_for_memory(bool, std::size_t held, std::chrono::milliseconds) override {
    seen_held = held;
    ++resets;
  }
  std::atomic<int> resets{0};
  std::size_t seen_held = 0;
};

TEST(StreamMemory, TheSweepResetsAStillStreamAndForgetsRemovedOnes) {
  StreamLimits limits;
  limits.memory_limit = 1000;
  limits.sweep_interval = 5ms;
  StreamMemory memory(limits, [] { return std::size_t{950}; });
  auto stream = std::make_shared<StillStream>();
  const auto id = memory.add(stream);
  for (int i = 0; i < 400 && stream->resets == 0; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_GT(stream->resets, 0);
  EXPECT_EQ(stream->seen_held, 900u);
  memory.remove(id);
  std::this_thread::sleep_for(30ms);
  const int after = stream->resets;
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(stream->resets, after);
}

}  // namespace
}  // namespace tvk::dispatch
