// The allocator's reuse of freed memory against its return to the system, with the server's
// mallopt settings, without and with the memory trimmer. Each case runs in a process of its own.
// Eight threads (as the blocking pool's) make "calls" shaped like large replies: blocks of 100
// bytes to 64 KiB, log-uniform, touched, 48 MiB a call held whole, then freed; a burst is three
// calls per thread. Five bursts one second apart, then ten idle seconds, one more burst, and ten
// idle seconds again. Printed: minor page faults and time per burst, RSS at each burst's end and
// second by second while idle, the time one mallinfo2() call takes on the heap after a burst
// (what the trimmer pays for a quiet sample; a busy one costs two getrusage calls), and the RSS a
// full malloc_trim(0) leaves at the end.
//
//   build/rel/bench/tvk_memory_return_bench
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <barrier>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "helpers/runtime/memory_reuse.h"
#include "helpers/runtime/memory_trimmer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kThreads = 8;
constexpr int kCallsPerBurst = 3;  // per thread
constexpr std::size_t kCallBytes = std::size_t{48} << 20;
constexpr int kCloseBursts = 5;
constexpr int kIdleSeconds = 10;

double mib(std::size_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// One reply's worth of blocks, each touched, all freed at the end.
void call(std::uint64_t& seed) {
  std::vector<void*> blocks;
  blocks.reserve(4096);
  std::size_t total = 0;
  while (total < kCallBytes) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    const double f = static_cast<double>(seed % 1'000'000) / 1'000'000.0;
    const auto size = static_cast<std::size_t>(100.0 * std::pow(65536.0 / 100.0, f));
    void* b = std::malloc(size);
    std::memset(b, 1, size);
    blocks.push_back(b);
    total += size;
  }
  for (void* b : blocks) std::free(b);
}

void sample_idle(const char* after) {
  std::printf("  RSS after %s, s 1..%d (MiB):", after, kIdleSeconds);
  for (int s = 1; s <= kIdleSeconds; ++s) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::printf(" %.0f", mib(tvk::runtime::resident_bytes()));
  }
  std::printf("\n");
}

void run_case(bool trimmer) {
  tvk::runtime::keep_freed_memory_for_reuse();
  if (trimmer) tvk::runtime::start_memory_trimmer();
  std::printf("%s the trimmer:\n", trimmer ? "with" : "without");
  // Threads wait at the barrier for a burst to start, and again when their calls are done.
  std::barrier sync(kThreads + 1);
  int bursts_left = kCloseBursts + 1;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::uint64_t seed = 0x9E3779B97F4A7C15ull * static_cast<std::uint64_t>(t + 1);
      for (;;) {
        sync.arrive_and_wait();
        if (bursts_left == 0) return;
        for (int c = 0; c < kCallsPerBurst; ++c) call(seed);
        sync.arrive_and_wait();
      }
    });
  }
  auto burst = [&](int n) {
    const long faults = minor_faults();
    const auto start = Clock::now();
    sync.arrive_and_wait();
    sync.arrive_and_wait();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::printf("  burst %d: %7ld minor faults, %6.0f ms, RSS at its end %5.0f MiB\n", n, minor_faults() - faults, ms,
                mib(tvk::runtime::resident_bytes()));
    --bursts_left;
  };
  for (int n = 1; n <= kCloseBursts; ++n) {
    burst(n);
    if (n == 1) {
      // What one sample costs on a heap full of freed blocks.
      const auto start = Clock::now();
      constexpr int kCalls = 20;
      std::size_t sink = 0;
      for (int i = 0; i < kCalls; ++i) sink += mallinfo2().fordblks;
      const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kCalls;
      std::printf("  mallinfo2() after a burst: %.0f us a call (free held %.0f MiB)\n", us, mib(sink / kCalls));
    }
    if (n < kCloseBursts) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  sample_idle("the close bursts");
  burst(kCloseBursts + 1);
  sample_idle("the last burst");
  malloc_trim(0);
  std::printf("  RSS after malloc_trim(0): %.0f MiB\n", mib(tvk::runtime::resident_bytes()));
  sync.arrive_and_wait();
  for (auto& t : threads) t.join();
  std::fflush(stdout);
}

}  // namespace

int main() {
  for (bool trimmer : {false, true}) {
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child < 0) return 1;
    if (child == 0) {
      run_case(trimmer);
      std::_Exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
  }
  return 0;
}
