#include "helpers/runtime/process_memory.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>

// Present only when jemalloc or a sanitizer runtime is linked into the program.
extern "C" {
int mallctl(const char* name, void* oldp, std::size_t* oldlenp, void* newp, std::size_t newlen) __attribute__((weak));
std::size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));
}

namespace tvk::runtime {
namespace {

std::size_t jemalloc_allocated() {
  // The statistics are a snapshot taken when the epoch advances.
  std::uint64_t epoch = 1;
  std::size_t size = sizeof epoch;
  mallctl("epoch", &epoch, &size, &epoch, sizeof epoch);
  std::size_t allocated = 0;
  size = sizeof allocated;
  if (mallctl("stats.allocated", &allocated, &size, nullptr, 0) != 0) return 0;
  return allocated;
}

}  // namespace

std::size_t allocated_bytes() {
  if (__sanitizer_get_current_allocated_bytes) return __sanitizer_get_current_allocated_bytes();
  if (mallctl) return jemalloc_allocated();
  // Blocks mapped on their own count as in use until they are freed.
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

void return_freed_memory() {
  if (__sanitizer_get_current_allocated_bytes) return;
  // 4096 is jemalloc's MALLCTL_ARENAS_ALL: every arena.
  if (mallctl) {
    mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0);
    return;
  }
  malloc_trim(0);
}

const char* allocator_name() {
  if (__sanitizer_get_current_allocated_bytes) return "sanitizer";
  if (mallctl) return "jemalloc";
  return "glibc";
}

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  std::size_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace tvk::runtime
