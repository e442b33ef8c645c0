#include "server/dispatch/reply_memory.h"

#include <algorithm>

namespace tvk::dispatch {

using Clock = std::chrono::steady_clock;

std::vector<ResetChoice> choose_resets(std::vector<ReplyUse> uses, const ReplyLimits& limits, Clock::time_point now) {
  std::vector<ResetChoice> resets;
  std::size_t total = 0;
  for (const ReplyUse& u : uses) total += u.held;
  std::vector<const ReplyUse*> stalled;
  for (const ReplyUse& u : uses) {
    if (!u.waiting || now - u.last_taken < limits.stalled_after) continue;
    if (now - u.last_taken >= limits.idle_timeout) {
      resets.push_back({u.id, true});
      total -= u.held;
    } else {
      stalled.push_back(&u);
    }
  }
  const std::size_t near = limits.memory_limit - limits.memory_limit / 8;
  const std::size_t enough = limits.memory_limit - limits.memory_limit / 4;
  if (total <= near) return resets;
  std::sort(stalled.begin(), stalled.end(),
            [](const ReplyUse* a, const ReplyUse* b) { return a->last_taken < b->last_taken; });
  for (const ReplyUse* u : stalled) {
    if (total <= enough) break;
    resets.push_back({u->id, false});
    total -= u->held;
  }
  return resets;
}

ReplyMemory::ReplyMemory(ReplyLimits limits) : limits_(limits), sweeper_([this] { run(); }) {}

ReplyMemory::~ReplyMemory() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  sweeper_.join();
}

std::uint64_t ReplyMemory::add(std::weak_ptr<Reply> reply) {
  std::lock_guard lock(mu_);
  const std::uint64_t id = next_id_++;
  replies_.emplace(id, std::move(reply));
  return id;
}

void ReplyMemory::remove(std::uint64_t id) {
  std::lock_guard lock(mu_);
  replies_.erase(id);
}

std::size_t ReplyMemory::held_at_last_sweep() const {
  std::lock_guard lock(mu_);
  return held_;
}

void ReplyMemory::run() {
  std::unique_lock lock(mu_);
  while (!stop_cv_.wait_for(lock, limits_.sweep_interval, [&] { return stopping_; })) {
    lock.unlock();
    sweep();
    lock.lock();
  }
}

void ReplyMemory::sweep() {
  // The replies are asked without the lock held: asking takes their own locks.
  std::vector<std::pair<std::uint64_t, std::shared_ptr<Reply>>> live;
  {
    std::lock_guard lock(mu_);
    live.reserve(replies_.size());
    for (const auto& [id, weak] : replies_) {
      if (auto reply = weak.lock()) live.emplace_back(id, std::move(reply));
    }
  }
  std::vector<ReplyUse> uses;
  uses.reserve(live.size());
  std::size_t held = 0;
  for (const auto& [id, reply] : live) {
    ReplyUse u = reply->use();
    u.id = id;
    held += u.held;
    uses.push_back(u);
  }
  {
    std::lock_guard lock(mu_);
    held_ = held;
  }
  const auto now = Clock::now();
  for (const ResetChoice& choice : choose_resets(uses, limits_, now)) {
    const auto it = std::find_if(live.begin(), live.end(), [&](const auto& r) { return r.first == choice.id; });
    const auto u = std::find_if(uses.begin(), uses.end(), [&](const ReplyUse& r) { return r.id == choice.id; });
    it->second->reset_stalled(choice.idle, u->held,
                              std::chrono::duration_cast<std::chrono::milliseconds>(now - u->last_taken));
  }
}

}  // namespace tvk::dispatch
