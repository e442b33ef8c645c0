#pragma once
// The number of worker threads: TVK_WORKER_THREADS, or the processors the process may run on.

#include <cstddef>
#include <optional>
#include <string>

#include "core/error.h"

namespace tvk::startup {

inline constexpr const char* kWorkerThreadsVariable = "TVK_WORKER_THREADS";

// From the variable's value (nothing: unset, one worker per processor the process may run on).
// The error is the stop message.
Result<std::size_t, std::string> worker_count(const std::optional<std::string>& value);

}  // namespace tvk::startup
