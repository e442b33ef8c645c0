#include "server/dispatch/call_turns.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace tvk::dispatch {

CallTurns::CallTurns(const TurnLimits& limits) : limits_{std::max<std::size_t>(limits.turns, 1), limits.max_waiting} {}

bool CallTurns::arrive(Place& place) {
  assert(!place.admitted_);
  if (running_ + waiting_ >= limits_.turns + limits_.max_waiting) return false;
  ++waiting_;
  place.admitted_ = true;
  return true;
}

void CallTurns::wait(Place& place, Start start) {
  assert(place.admitted_ && !place.ready_);
  place.ready_ = ready_.insert(ready_.end(), Ready{&place, std::move(start)});
}

void CallTurns::leave(Place& place) {
  if (!place.admitted_) return;
  if (place.ready_) ready_.erase(*place.ready_);
  place.ready_.reset();
  place.admitted_ = false;
  --waiting_;
}

void CallTurns::release() {
  assert(running_ > 0);
  --running_;
  start_ready();
}

void CallTurns::start_ready() {
  while (running_ < limits_.turns && !ready_.empty()) {
    Ready next = std::move(ready_.front());
    ready_.pop_front();
    next.place->ready_.reset();
    next.place->admitted_ = false;
    --waiting_;
    ++running_;  // before the start, which may give the turn back at once
    if (!next.start()) --running_;
  }
}

}  // namespace tvk::dispatch
