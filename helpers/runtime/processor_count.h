#pragma once
// How many processors the process may run on: the default worker count, and half the database
// pool.

namespace tvk::runtime {

// The logical processors this process may run on (its affinity mask; the processors online where
// the mask is wider than the system's set can hold), at least 1. Read once and kept.
unsigned logical_processor_count();

}  // namespace tvk::runtime
