/*
 * Takes the count from the affinity mask, else from the processors online, and keeps the first
 * answer for later calls.
 */
#include "helpers/runtime/processor_count.h"

#include <sched.h>

#include <thread>

namespace tvk::runtime {

unsigned logical_processor_count() {
  static const unsigned count = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
      if (const int n = CPU_COUNT(&set); n > 0) return static_cast<unsigned>(n);
    }
    const unsigned online = std::thread::hardware_concurrency();
    // hardware_concurrency() returns 0 when it cannot tell.
    return online > 0 ? online : 1u;
  }();
  return count;
}

}  // namespace tvk::runtime
