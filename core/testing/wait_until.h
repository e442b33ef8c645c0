#pragma once
// Test support: waiting on what runs beside the test for a bounded time, so that a fault makes the
// test fail in seconds instead of hanging until ctest's limit.

#include <chrono>
#include <thread>

namespace tvk::testing {

// How long a test waits on a server, or anything else it runs, at most.
inline constexpr std::chrono::seconds kServerWait{20};

// Polls until the condition holds, for at most kServerWait; returns whether it holds, for the
// caller to assert on.
template <class Condition>
[[nodiscard]] bool wait_until(Condition condition) {
  const auto end = std::chrono::steady_clock::now() + kServerWait;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace tvk::testing
