#pragma once
// How long the accept loop waits after an accept that failed for want of files or memory, which
// the next accept would meet again at once: 5 ms, doubling up to 1 s; an accept that succeeds
// starts it over. Connections already open go on meanwhile.

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace tvk::serving {

// An accept that failed because the process or the system is short of descriptors or memory,
// by its errno.
inline bool is_resource_shortage(int error_number) {
  return error_number == EMFILE || error_number == ENFILE || error_number == ENOBUFS || error_number == ENOMEM;
}

class AcceptPause {
 public:
  static constexpr std::chrono::milliseconds first{5};
  static constexpr std::chrono::milliseconds most{1'000};

  // The pause after one more failure in a row.
  std::chrono::milliseconds after_failure() {
    pause_ = pause_ == std::chrono::milliseconds::zero() ? first : std::min(pause_ * 2, most);
    return pause_;
  }
  void after_success() { pause_ = std::chrono::milliseconds::zero(); }

 private:
  std::chrono::milliseconds pause_{0};
};

}  // namespace tvk::serving
