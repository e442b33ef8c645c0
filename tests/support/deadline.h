#pragma once
// The deadline of a test's calls to a server, within the wait a test allows itself.

#include <chrono>

#include "core/testing/wait_until.h"

namespace tvk::testing {

// The deadline of a call that a test makes now.
inline std::chrono::system_clock::time_point call_deadline() { return std::chrono::system_clock::now() + kServerWait; }

}  // namespace tvk::testing
