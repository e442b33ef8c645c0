#include "helpers/runtime/memory_trimmer.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "helpers/runtime/memory_reuse.h"

namespace tvk::runtime {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Samples: MiB in use and free (fractions allowed) and the other threads' processor time in ms
// since the sample before (one a second, busy above 50 ms); the samples after which a trim is due.
struct Sample {
  double in_use;
  double free;
  int cpu_ms = 0;
};
struct DecisionCase {
  const char* name;
  std::vector<Sample> samples;
  std::vector<int> trims;
};

TEST(TrimDecision, TrimsOnceTheProcessIsQuietWithMuchFreeAndNotAgainUntilItWasBusy) {
  const DecisionCase cases[] = {
      {"after a burst, once",
       {{10, 0, 900},
        {200, 0, 900},
        {500, 0, 900},
        {300, 200, 900},
        {50, 450},
        {50, 450},
        {50, 450},
        {50, 450},
        {50, 450}},
       {6}},
      {"little free: nothing", {{50, 64}, {50, 64}, {50, 64}, {50, 64}}, {}},
      {"bytes in use moving: nothing", {{100, 400}, {300, 200}, {100, 400}, {300, 200}, {100, 400}, {300, 200}}, {}},
      {"short bursts between samples: not until three quiet in a row",
       {{50, 200}, {50, 200}, {50, 200, 400}, {50, 200}, {50, 200}, {50, 200, 51}, {50, 200}, {50, 200}, {50, 200}},
       {8}},
      {"a share of processor time up to the bound is quiet", {{50, 200, 50}, {50, 200, 50}, {50, 200, 50}}, {2}},
      {"noise within the bound is steady", {{50, 200}, {50.5, 200}, {49.6, 200}}, {2}},
      {"a creep beyond the bound starts again",
       {{50, 200}, {50.6, 200}, {51.2, 200}, {51.8, 200}, {52.4, 200}, {53, 200}},
       {}},
      {"a trim after each busy spell",
       {{50, 200}, {50, 200}, {50, 200}, {50, 200}, {50, 200, 300}, {50, 200}, {50, 200}, {50, 200}, {50.5, 200}},
       {2, 7}},
      {"a trim after each move", {{50, 200}, {50, 200}, {50, 200}, {400, 0}, {60, 400}, {60, 400}, {60, 400}}, {2, 6}},
  };
  MemoryTrimSettings settings;
  settings.interval = std::chrono::milliseconds(1'000);
  settings.steady_samples = 3;
  settings.busy_share = 0.05;
  settings.steady_within = kMiB;
  settings.cache = 64 * kMiB;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrimDecision decision(settings);
    std::vector<int> trims;
    for (std::size_t i = 0; i < c.samples.size(); ++i) {
      const Sample& s = c.samples[i];
      if (decision.trim_after({std::chrono::milliseconds(s.cpu_ms), static_cast<std::size_t>(s.in_use * kMiB),
                               static_cast<std::size_t>(s.free * kMiB)})) {
        trims.push_back(static_cast<int>(i));
      }
    }
    EXPECT_EQ(trims, c.trims);
  }
}

#if defined(__SANITIZE_ADDRESS__)
#define TVK_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TVK_OWN_ALLOCATOR 1
#endif
#endif

// Under AddressSanitizer malloc is the sanitizer's own: glibc's settings and trim do not reach it.
TEST(MemoryTrimmer, GivesFreedMemoryBackSoonAfterTheBurst) {
#ifdef TVK_OWN_ALLOCATOR
  GTEST_SKIP() << "AddressSanitizer's allocator is not glibc's";
#else
  keep_freed_memory_for_reuse();
  const std::size_t base = resident_bytes();
  // 128 MiB in blocks of 64 KiB; every 64th stays, so that the freed memory lies between blocks
  // in use and not only at the top of the heap.
  std::vector<char*> blocks(2048);
  for (auto& b : blocks) {
    b = static_cast<char*>(std::malloc(64 * 1024));
    std::memset(b, 1, 64 * 1024);
  }
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i % 64 != 0) std::free(blocks[i]);
  }
  ASSERT_GT(resident_bytes(), base + 100 * kMiB) << "the allocator gave the memory back by itself";

  MemoryTrimSettings settings;
  settings.interval = std::chrono::milliseconds(20);
  settings.cache = 16 * kMiB;
  start_memory_trimmer(settings);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (resident_bytes() > base + 32 * kMiB && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_LE(resident_bytes(), base + 32 * kMiB);
  for (std::size_t i = 0; i < blocks.size(); i += 64) std::free(blocks[i]);
#endif
}

}  // namespace
}  // namespace tvk::runtime
