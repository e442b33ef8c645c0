// jemalloc's options for the programs that link it (the server and the benchmarks that measure
// it), read once when the allocator starts. Background threads give freed memory back to the
// system about a second after it was freed, while the process is busy too; memory freed and
// allocated again within that second is reused without new page faults. The MALLOC_CONF
// environment variable still overrides these.
extern "C" const char* malloc_conf;
extern "C" const char* malloc_conf = "background_thread:true,dirty_decay_ms:1000,muzzy_decay_ms:0";
