#include "helpers/runtime/memory_reuse.h"

#include <malloc.h>

namespace tvk::runtime {

void keep_freed_memory_for_reuse() {
  // Setting either value also stops glibc from adjusting them itself.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

}  // namespace tvk::runtime
