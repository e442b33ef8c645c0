#pragma once
// What the process holds in memory, as its allocator and the kernel count it.

#include <cstddef>

namespace tvk::runtime {

// Bytes in blocks the program has allocated and not freed, as the linked allocator counts them:
// jemalloc's "stats.allocated" in the server program, the sanitizer's own count in the sanitizer
// build, glibc's arena and mapped-block figures otherwise. Freed memory that the allocator keeps
// for reuse is not in it. Safe from any thread; a few microseconds.
std::size_t allocated_bytes();

// The process's resident bytes now.
std::size_t resident_bytes();

// Hands the free memory that the allocator keeps for reuse back to the system now, for measurements
// that compare resident sizes.
void return_freed_memory();

// The allocator that allocated_bytes() reads, as a word for logs and tests.
const char* allocator_name();

}  // namespace tvk::runtime
