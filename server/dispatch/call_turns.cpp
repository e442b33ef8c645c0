/*
 * Counts one connection's open streams and shares its turns among their waiting work. Work goes
 * from queue() into a list, and start_ready() runs it from the front; release() and hold() call
 * that too, while open(), queue() and close() start nothing.
 */
#include "server/dispatch/call_turns.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace tvk::dispatch {

// A limit of 0 is raised to 1, since with no turns queued work would wait forever.
CallTurns::CallTurns(const TurnLimits& limits)
    : limits_{std::max<std::size_t>(limits.turns, 1), std::max<std::size_t>(limits.max_streams, 1)} {}

bool CallTurns::open(Place& place) {
  assert(!place.open_);
  if (open_ >= limits_.max_streams) return false;
  ++open_;
  place.open_ = true;
  return true;
}

void CallTurns::queue(Place& place, Start start) {
  assert(place.open_ && !place.ready_);
  place.ready_ = ready_.insert(ready_.end(), Ready{&place, std::move(start)});
}

void CallTurns::withdraw(Place& place) {
  if (place.ready_) ready_.erase(*place.ready_);
  place.ready_.reset();
}

void CallTurns::close(Place& place) {
  if (!place.open_) return;
  withdraw(place);
  place.open_ = false;
  --open_;
}

void CallTurns::release() {
  assert(running_ > 0);
  --running_;
  start_ready();
}

void CallTurns::hold(bool held_back) {
  client_hold_->set(held_back);
  start_ready();
}

void CallTurns::start_ready() {
  while (!client_hold_->held() && running_ < limits_.turns && !ready_.empty()) {
    // The entry leaves the list and its place before the start, which may itself queue, close or
    // release.
    Ready next = std::move(ready_.front());
    ready_.pop_front();
    next.place->ready_.reset();
    ++running_;  // before the start, which may give the turn back at once
    next.start();
  }
}

}  // namespace tvk::dispatch
