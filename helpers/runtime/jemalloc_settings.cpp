// jemalloc's options for the programs that link it (the server and the benchmarks that measure
// it), read once when the allocator starts.
// - Background threads give freed memory back to the system within about five seconds of its
//   release, while the process is busy too; memory freed and allocated again within that time is
//   reused without new page faults, which on a large reply cost more than its rows' decoding.
// - Four arenas, not four per processor: what one call frees, the next call on another thread
//   reuses, so the resident size follows the bytes in use rather than every arena's peak.
// - Blocks of 8 MiB and more (a reply's record list) stay in those arenas, whose freed pages wait
//   like the others', rather than in jemalloc's arena for them, which gives its pages back at once.
// The MALLOC_CONF environment variable still overrides these.
extern "C" {
const char* malloc_conf = "background_thread:true,dirty_decay_ms:5000,muzzy_decay_ms:0,oversize_threshold:0,narenas:4";
}
