#pragma once
// How long a test waits on a server at most, so that a fault makes it fail in seconds instead of
// hanging until ctest's limit.

#include <chrono>
#include <thread>

namespace tvk::testing {

inline constexpr std::chrono::seconds kServerWait{20};

// The deadline of a call that a test makes now.
inline std::chrono::system_clock::time_point call_deadline() { return std::chrono::system_clock::now() + kServerWait; }

// Polls until the condition holds, for at most kServerWait; returns whether it holds.
template <class Condition>
bool wait_until(Condition condition) {
  const auto end = std::chrono::steady_clock::now() + kServerWait;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace tvk::testing
