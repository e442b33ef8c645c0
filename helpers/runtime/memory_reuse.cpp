#include "helpers/runtime/memory_reuse.h"

#include <malloc.h>

namespace tvk::runtime {

void keep_freed_memory_for_reuse() {
  // Setting any of these also stops glibc from adjusting them itself.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  // The arena of a thread other than the main one grows by heaps of at most 64 MiB, and unmaps a
  // heap as soon as it is empty unless the top pad would keep that much: the handlers run on the
  // blocking pool's threads, whose calls would otherwise fault in their memory anew each time.
  mallopt(M_TOP_PAD, 64 << 20);
}

}  // namespace tvk::runtime
