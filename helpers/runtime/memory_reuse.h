#pragma once
// How the process's allocator keeps memory that calls free. A reply of 100,000 rows allocates
// tens of MiB and frees it at its end; given back to the kernel each time, the next call pays a
// page fault for every 4 KiB it touches again, which costs more than the rows' own decoding.
// memory_trimmer.h gives it back once the calls are over.

namespace tvk::runtime {

// Keeps up to 256 MiB of freed memory per allocator arena for reuse, the emptied heaps of the other
// threads' arenas too, and serves blocks below 32 MiB from the arenas rather than from fresh
// mappings. Call once at start-up, before the threads.
void keep_freed_memory_for_reuse();

}  // namespace tvk::runtime
