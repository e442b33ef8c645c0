#pragma once
// Whether the work running on this thread is still wanted. A call makes its flag the current one
// around the work it runs; statements, loops over rows, boreholes, layers and files look at it
// between their steps, so a call whose client has gone, or whose deadline has passed, stops at its
// next step instead of running to its end. The call ends its flag with request_stop(), so work that
// waits on it (std::stop_callback, condition_variable_any) wakes at once.

#include <stop_token>
#include <utility>

namespace tvk {

// The text of the error that cancelled work ends with; what the client gets is decided elsewhere.
inline constexpr const char* kCancelledWorkText = "The call has ended: its work was cancelled";

// The call's stop token; an empty one is never cancelled.
using CancelFlag = std::stop_token;

namespace cancellation_detail {
inline thread_local const CancelFlag* current = nullptr;
}

// Makes `flag` the current one on this thread while it lives; the one before comes back after.
class CancellationScope {
 public:
  explicit CancellationScope(CancelFlag flag)
      : flag_(std::move(flag)), previous_(std::exchange(cancellation_detail::current, &flag_)) {}
  ~CancellationScope() { cancellation_detail::current = previous_; }
  CancellationScope(const CancellationScope&) = delete;
  CancellationScope& operator=(const CancellationScope&) = delete;

 private:
  CancelFlag flag_;
  const CancelFlag* previous_;
};

// True once the current work's call is gone. Work outside a call is never cancelled.
inline bool current_work_cancelled() noexcept {
  const CancelFlag* flag = cancellation_detail::current;
  return flag && flag->stop_requested();
}

// The current flag, for work that goes on elsewhere or waits (empty outside a call).
inline CancelFlag current_cancel_flag() {
  return cancellation_detail::current ? *cancellation_detail::current : CancelFlag{};
}

}  // namespace tvk
