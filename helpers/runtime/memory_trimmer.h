#pragma once
// Gives the memory that bursts of large replies freed back to the system once the bursts are
// over. The allocator keeps freed memory for reuse (memory_reuse.h), which spares a burst its page
// faults but would leave the process at its peak for good. A background thread looks once a
// second at the processor time the process used since the last look and, when that was little, at
// the allocator's figures; when the process has been quiet for a few looks in a row, its bytes in
// use staying put, and the free bytes held exceed a modest cache, it trims. Calls that run use
// processor time, so nothing is trimmed while they run, and the allocator is not looked at then.

#include <chrono>
#include <cstddef>

namespace tvk::runtime {

struct MemoryTrimSettings {
  std::chrono::milliseconds interval{1'000};
  // Samples in a row that are quiet: the process's other threads used at most `busy_share` of
  // one processor since the sample before, and the bytes in use stay within `steady_within` of
  // the first of the samples.
  int steady_samples = 3;
  double busy_share = 0.05;
  std::size_t steady_within = std::size_t{1} << 20;
  // Free bytes the allocator may keep; also what the trim leaves at the top of the main heap.
  std::size_t cache = std::size_t{64} << 20;
};

// One sample: the processor time used since the sample before by the threads other than the
// trimmer's, and the allocator's figures (left at 0 when the processor time tells enough).
struct TrimSample {
  std::chrono::microseconds cpu{0};
  std::size_t in_use = 0;
  std::size_t free = 0;
};

// Whether to trim, sample by sample. Trims once `steady_samples` samples in a row were quiet while
// more than `cache` bytes are free, and not again until a sample was busy or the bytes in use
// moved: a trim does not lessen the free bytes the allocator counts.
class TrimDecision {
 public:
  explicit TrimDecision(const MemoryTrimSettings& settings) : settings_(settings) {}
  // Whether a sample with this processor time is busy; its allocator figures are not needed.
  bool busy(std::chrono::microseconds cpu) const;
  bool trim_after(TrimSample sample);

 private:
  MemoryTrimSettings settings_;
  bool sampled_ = false;
  std::size_t steady_at_ = 0;  // bytes in use at the first sample of the steady run
  int steady_ = 0;             // samples in the run after the first
  bool moved_ = true;          // since the last trim (the process's start counts as a move)
};

// Starts the trimming thread; it lives as long as the process. Call once at start-up, after
// keep_freed_memory_for_reuse().
void start_memory_trimmer(const MemoryTrimSettings& settings = {});

// The process's resident bytes now (for tests and benchmarks).
std::size_t resident_bytes();

}  // namespace tvk::runtime
