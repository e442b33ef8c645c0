#include "server/dispatch/call_turns.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace tvk::dispatch {

CallTurns::CallTurns(const TurnLimits& limits) : limits_{std::max<std::size_t>(limits.turns, 1), limits.max_waiting} {}

bool CallTurns::arrive(Place& place) {
  assert(!place.counted_);
  if (running_ + waiting_ >= limits_.turns + limits_.max_waiting) return false;
  ++waiting_;
  place.counted_ = true;
  return true;
}

void CallTurns::wait(Place& place, Start start) {
  assert(place.counted_ && !place.whole_);
  place.whole_ = whole_.insert(whole_.end(), Whole{&place, std::move(start)});
}

void CallTurns::leave(Place& place) {
  if (!place.counted_) return;
  if (place.whole_) whole_.erase(*place.whole_);
  place.whole_.reset();
  place.counted_ = false;
  --waiting_;
}

void CallTurns::release() {
  assert(running_ > 0);
  --running_;
  start_ready();
}

void CallTurns::start_ready() {
  while (running_ < limits_.turns && !whole_.empty()) {
    Whole next = std::move(whole_.front());
    whole_.pop_front();
    next.place->whole_.reset();
    next.place->counted_ = false;
    --waiting_;
    if (next.start()) ++running_;
  }
}

}  // namespace tvk::dispatch
