// The allocator's reuse of freed memory within a burst against its return to the system after it,
// on the allocator the program links (jemalloc with the server's settings in the Release build).
// Eight threads (as the blocking pool's) make "calls" shaped like large replies: blocks of 100
// bytes to 64 KiB, log-uniform, touched, 48 MiB a call held whole, then freed; a burst is three
// calls per thread. Beside them one thread keeps calling in small steps (a client that never
// stops), so the process is never idle. Five bursts one second apart, then ten seconds of only the
// steady thread, one more burst, and ten seconds again. Printed: minor page faults and time per
// burst, RSS at each burst's end and second by second after the bursts.
//
//   build/rel/bench/tvk_memory_return_bench
#include <sys/resource.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "helpers/runtime/process_memory.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kThreads = 8;
constexpr int kCallsPerBurst = 3;  // per thread
constexpr std::size_t kCallBytes = std::size_t{48} << 20;
constexpr int kCloseBursts = 5;
constexpr int kQuietSeconds = 10;

double mib(std::size_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

std::size_t next_size(std::uint64_t& seed) {
  seed ^= seed << 13;
  seed ^= seed >> 7;
  seed ^= seed << 17;
  const double f = static_cast<double>(seed % 1'000'000) / 1'000'000.0;
  return static_cast<std::size_t>(100.0 * std::pow(65536.0 / 100.0, f));
}

// One reply's worth of blocks, each touched, all freed at the end.
void call(std::uint64_t& seed, std::size_t bytes) {
  std::vector<void*> blocks;
  blocks.reserve(4096);
  std::size_t total = 0;
  while (total < bytes) {
    const std::size_t size = next_size(seed);
    void* b = std::malloc(size);
    std::memset(b, 1, size);
    blocks.push_back(b);
    total += size;
  }
  for (void* b : blocks) std::free(b);
}

void sample_steady(const char* after) {
  std::printf("  RSS after %s, the steady caller going on, s 1..%d (MiB):", after, kQuietSeconds);
  for (int s = 1; s <= kQuietSeconds; ++s) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::printf(" %.0f", mib(tvk::runtime::resident_bytes()));
  }
  std::printf("\n");
}

}  // namespace

int main() {
  std::printf("allocator: %s\n", tvk::runtime::allocator_name());
  std::atomic<bool> stop{false};
  // The steady caller: a call of 256 KiB every 20 ms.
  std::thread steady([&] {
    std::uint64_t seed = 0x2545F4914F6CDD1Dull;
    while (!stop.load()) {
      call(seed, std::size_t{256} << 10);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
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
        for (int c = 0; c < kCallsPerBurst; ++c) call(seed, kCallBytes);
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
    if (n < kCloseBursts) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  sample_steady("the close bursts");
  burst(kCloseBursts + 1);
  sample_steady("the last burst");
  sync.arrive_and_wait();
  for (auto& t : threads) t.join();
  stop = true;
  steady.join();
  return 0;
}
