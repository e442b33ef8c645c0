/*
 * A background thread waits out the sweep interval, takes a snapshot of what each live reply holds
 * and how long its client has taken nothing, and resets the replies that a side-effect-free choice
 * picks from it. Replies are followed by weak pointer under one mutex, which is released while
 * they are asked or reset. The thread shares ownership of the state, so a sweep can finish after
 * the owning object is gone.
 */
#include "server/dispatch/reply_memory.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <unordered_map>

namespace tvk::dispatch {

using Clock = std::chrono::steady_clock;

std::vector<ResetChoice> choose_resets(const std::vector<ReplyUse>& uses, std::size_t in_use, const ReplyLimits& limits,
                                       Clock::time_point now) {
  std::vector<ResetChoice> resets;
  std::size_t total = in_use;
  // The replies' own counts are estimates: the bytes in use never go below none.
  const auto release = [&total](std::size_t held) { total -= std::min(total, held); };
  std::vector<const ReplyUse*> stalled;
  for (const ReplyUse& u : uses) {
    // These bytes may still show in `in_use`; leaving them in would make each following sweep
    // reset further replies for the same memory.
    if (u.resetting) {
      release(u.held);
      continue;
    }
    if (!u.waiting || now - u.last_taken < limits.stalled_after) continue;
    if (now - u.last_taken >= limits.idle_timeout) {
      resets.push_back({u.id, true});
      release(u.held);
    } else {
      stalled.push_back(&u);
    }
  }
  // With a limit of 1000, resets for memory start above 875 and go on down to 750, so one sweep
  // leaves some room.
  const std::size_t near = limits.memory_limit - limits.memory_limit / 8;
  const std::size_t enough = limits.memory_limit - limits.memory_limit / 4;
  if (total <= near) return resets;
  std::sort(stalled.begin(), stalled.end(),
            [](const ReplyUse* a, const ReplyUse* b) { return a->last_taken < b->last_taken; });
  for (const ReplyUse* u : stalled) {
    if (total <= enough) break;
    resets.push_back({u->id, false});
    release(u->held);
  }
  return resets;
}

struct ReplyMemory::State {
  State(const ReplyLimits& l, std::function<std::size_t()> in_use) : limits(l), in_use(std::move(in_use)) {}
  const ReplyLimits limits;
  const std::function<std::size_t()> in_use;
  std::mutex mu;
  std::condition_variable stop_cv;
  bool stopping = false;
  std::uint64_t next_id = 1;
  std::unordered_map<std::uint64_t, std::weak_ptr<Reply>> replies;
  std::size_t held = 0;
};

// The thread copies `state_`, which must therefore stay declared before `sweeper_`.
ReplyMemory::ReplyMemory(ReplyLimits limits, std::function<std::size_t()> in_use)
    : state_(std::make_shared<State>(limits, std::move(in_use))), sweeper_([state = state_] { run(state); }) {}

ReplyMemory::~ReplyMemory() {
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
  }
  state_->stop_cv.notify_all();
  // The last reply a sweep held may take this object with it, on the sweep's own thread.
  if (sweeper_.get_id() == std::this_thread::get_id()) {
    // A thread cannot join itself, and destroying a joinable std::thread ends the process. Once
    // detached, the loop finds `stopping` set after its sweep and returns.
    sweeper_.detach();
  } else {
    sweeper_.join();
  }
}

std::uint64_t ReplyMemory::add(std::weak_ptr<Reply> reply) {
  std::lock_guard lock(state_->mu);
  const std::uint64_t id = state_->next_id++;
  state_->replies.emplace(id, std::move(reply));
  return id;
}

void ReplyMemory::remove(std::uint64_t id) {
  std::lock_guard lock(state_->mu);
  state_->replies.erase(id);
}

std::size_t ReplyMemory::held_at_last_sweep() const {
  std::lock_guard lock(state_->mu);
  return state_->held;
}

void ReplyMemory::run(std::shared_ptr<State> state) {
  std::unique_lock lock(state->mu);
  // The predicate is tested before waiting too, so a stop set during a sweep is seen at once.
  while (!state->stop_cv.wait_for(lock, state->limits.sweep_interval, [&] { return state->stopping; })) {
    lock.unlock();
    sweep(*state);
    lock.lock();
  }
}

void ReplyMemory::sweep(State& state) {
  // The replies are asked without the lock held: asking takes their own locks.
  std::vector<std::shared_ptr<Reply>> live;
  {
    std::lock_guard lock(state.mu);
    live.reserve(state.replies.size());
    for (const auto& entry : state.replies) {
      if (auto reply = entry.second.lock()) live.push_back(std::move(reply));
    }
  }
  // Within a sweep a reply goes by its place in `live`.
  std::vector<ReplyUse> uses;
  uses.reserve(live.size());
  std::size_t held = 0;
  for (std::size_t i = 0; i < live.size(); ++i) {
    ReplyUse u = live[i]->use();
    // Replaces whatever id the reply gave, so that a choice's id indexes both `uses` and `live`.
    u.id = i;
    held += u.held;
    uses.push_back(u);
  }
  {
    std::lock_guard lock(state.mu);
    // Stored before the early return below, so the figure is renewed, to zero if need be, when
    // nothing waits.
    state.held = held;
  }
  // Only a reply with data waiting can be reset: without one the allocator is not asked.
  if (std::none_of(uses.begin(), uses.end(), [](const ReplyUse& u) { return u.waiting; })) return;
  const auto now = Clock::now();
  for (const ResetChoice& choice : choose_resets(uses, state.in_use(), state.limits, now)) {
    const ReplyUse& u = uses[choice.id];
    live[choice.id]->reset_stalled(choice.idle, u.held,
                                   std::chrono::duration_cast<std::chrono::milliseconds>(now - u.last_taken));
  }
}

}  // namespace tvk::dispatch
