#include "helpers/runtime/memory_trimmer.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#include "helpers/log/log.h"

namespace tvk::runtime {
namespace {

std::chrono::microseconds cpu_of(int who) {
  rusage usage{};
  getrusage(who, &usage);
  const auto time = [](const timeval& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
  };
  return time(usage.ru_utime) + time(usage.ru_stime);
}

// The processor time of the process so far, less the calling thread's: the trimmer's own trims
// do not count as work.
std::chrono::microseconds others_cpu() { return cpu_of(RUSAGE_SELF) - cpu_of(RUSAGE_THREAD); }

}  // namespace

bool TrimDecision::busy(std::chrono::microseconds cpu) const {
  return static_cast<double>(cpu.count()) >
         settings_.busy_share * static_cast<double>(std::chrono::microseconds(settings_.interval).count());
}

bool TrimDecision::trim_after(TrimSample sample) {
  if (busy(sample.cpu)) {
    sampled_ = false;  // the next quiet sample starts a run
    moved_ = true;
    return false;
  }
  const std::size_t distance = sample.in_use > steady_at_ ? sample.in_use - steady_at_ : steady_at_ - sample.in_use;
  if (!sampled_ || distance > settings_.steady_within) {
    if (sampled_) moved_ = true;
    sampled_ = true;
    steady_at_ = sample.in_use;
    steady_ = 1;
    return false;
  }
  if (++steady_ < settings_.steady_samples || !moved_) return false;
  moved_ = false;
  return sample.free > settings_.cache;
}

void start_memory_trimmer(const MemoryTrimSettings& settings) {
  try {
    std::thread([settings] {
      TrimDecision decision(settings);
      auto used = others_cpu();
      for (;;) {
        std::this_thread::sleep_for(settings.interval);
        const auto now = others_cpu();
        TrimSample sample{now - used};
        used = now;
        if (!decision.busy(sample.cpu)) {
          // Memory mapped for a single large block counts as in use: it goes back when it is freed.
          const struct mallinfo2 info = mallinfo2();
          sample.in_use = info.uordblks + info.hblkhd;
          sample.free = info.fordblks;
        }
        if (decision.trim_after(sample)) malloc_trim(settings.cache);
      }
    }).detach();
  } catch (const std::system_error& e) {
    // The process serves on; it keeps what it frees.
    log::event(log::Level::Error, "tvk_runtime::memory_trimmer", "failed to start the memory trimmer",
               {{"error", std::string(e.what())}});
  }
}

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  std::size_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace tvk::runtime
