#pragma once
// The bound on the memory that replies in flight hold together: TVK_REPLY_MEMORY_LIMIT, or one
// eighth of the memory the process may use (its cgroup's limit where one is set, otherwise the
// machine's physical memory).

#include <cstddef>
#include <optional>
#include <string>

#include "core/error.h"

namespace tvk::startup {

inline constexpr const char* kReplyMemoryLimitVariable = "TVK_REPLY_MEMORY_LIMIT";

// From the variable's value: bytes, with an optional K, M or G suffix (powers of 1024). Nothing:
// the default. The error is the stop message.
Result<std::size_t, std::string> reply_memory_limit(const std::optional<std::string>& value);

// The memory the process may use: the cgroup limit ("memory.max", or the v1
// "memory.limit_in_bytes") when one is set below physical memory, else physical memory.
std::size_t usable_memory();

}  // namespace tvk::startup
