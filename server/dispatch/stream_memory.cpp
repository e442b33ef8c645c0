#include "server/dispatch/stream_memory.h"

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <tuple>
#include <unordered_map>

namespace tvk::dispatch {

using Clock = std::chrono::steady_clock;
using std::chrono::duration_cast;
using std::chrono::milliseconds;

StreamPace ClientPace::follow(const StreamUse& use, Clock::time_point now, milliseconds window) {
  if (!seen_) {
    seen_ = true;
    last_ = half_began_ = now;
    last_moved_ = use.moved;
    return StreamPace{0, use.held, use.resetting};
  }
  if (now - half_began_ >= window / 2) {
    // A new half; the one before it is kept only if it is the one just ended.
    const bool adjacent = now - half_began_ < window;
    time_[1] = adjacent ? time_[0] : Clock::duration{};
    moved_[1] = adjacent ? moved_[0] : 0;
    time_[0] = {};
    moved_[0] = 0;
    half_began_ = now;
  }
  // What happened since the last look is taken as it stands now: a look every sweep is close enough.
  const Clock::duration since = now - last_;
  const std::uint64_t moved = use.moved > last_moved_ ? use.moved - last_moved_ : 0;
  last_ = now;
  last_moved_ = use.moved;
  if (moved > 0) {
    still_ = {};
  } else if (use.client_holds) {
    still_ += since;
  }
  if (use.client_holds) time_[0] += since;
  moved_[0] += moved;
  // A client that takes nothing on the connection holds back what has none of its own to send
  // since then, however late the call came.
  Clock::duration still = still_;
  if (use.client_holds && use.connection_still_since != Clock::time_point{})
    still = std::max(still, now - use.connection_still_since);
  return StreamPace{0,
                    use.held,
                    use.resetting,
                    duration_cast<milliseconds>(still),
                    duration_cast<milliseconds>(time_[0] + time_[1]),
                    moved_[0] + moved_[1]};
}

namespace {

// Only a stream that its client held back within the pace window, or that is still, may go for
// the memory.
bool held_back(const StreamPace& p) {
  return p.client_time > milliseconds::zero() || p.still_for > milliseconds::zero();
}

// Seconds what a stream holds would take at the pace its client moved it in its own time; without
// a byte moved, never.
double seconds_to_drain(const StreamPace& p) {
  if (p.moved == 0) return std::numeric_limits<double>::infinity();
  return static_cast<double>(p.held) * std::chrono::duration<double>(p.client_time).count() /
         static_cast<double>(p.moved);
}

}  // namespace

std::vector<ResetChoice> choose_resets(const std::vector<StreamPace>& paces, std::size_t in_use,
                                       const StreamLimits& limits) {
  std::vector<ResetChoice> resets;
  std::size_t total = in_use;
  // The streams' own counts are estimates: the bytes in use never go below none.
  const auto release = [&total](std::size_t held) { total -= std::min(total, held); };
  struct Candidate {
    double drain;  // seconds
    milliseconds still_for;
    const StreamPace* pace;
  };
  std::vector<Candidate> candidates;
  for (const StreamPace& p : paces) {
    if (p.resetting) {
      release(p.held);
    } else if (p.still_for >= limits.idle_timeout) {
      resets.push_back({p.id, true});
      release(p.held);
    } else if (held_back(p)) {
      candidates.push_back({seconds_to_drain(p), p.still_for, &p});
    }
  }
  const std::size_t near = reset_threshold(limits.memory_limit);
  const std::size_t enough = limits.memory_limit - limits.memory_limit / 4;
  if (total <= near) return resets;
  // Among those that never drain, the longest still first.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return std::tie(a.drain, a.still_for) > std::tie(b.drain, b.still_for);
  });
  for (const Candidate& c : candidates) {
    if (total <= enough) return resets;
    resets.push_back({c.pace->id, false});
    release(c.pace->held);
  }
  return resets;
}

struct StreamMemory::State {
  State(const StreamLimits& l, std::function<std::size_t()> in_use) : limits(l), in_use(std::move(in_use)) {}
  const StreamLimits limits;
  const std::function<std::size_t()> in_use;
  std::mutex mu;
  std::condition_variable stop_cv;
  bool stopping = false;
  std::uint64_t next_id = 1;
  std::unordered_map<std::uint64_t, std::weak_ptr<Stream>> streams;
};

StreamMemory::StreamMemory(StreamLimits limits, std::function<std::size_t()> in_use)
    : state_(std::make_shared<State>(limits, std::move(in_use))), sweeper_([state = state_] { run(state); }) {}

StreamMemory::~StreamMemory() {
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
  }
  state_->stop_cv.notify_all();
  // The last stream a sweep held may take this object with it, on the sweep's own thread.
  if (sweeper_.get_id() == std::this_thread::get_id()) {
    sweeper_.detach();
  } else {
    sweeper_.join();
  }
}

std::uint64_t StreamMemory::add(std::weak_ptr<Stream> stream) {
  std::lock_guard lock(state_->mu);
  const std::uint64_t id = state_->next_id++;
  state_->streams.emplace(id, std::move(stream));
  return id;
}

void StreamMemory::remove(std::uint64_t id) {
  std::lock_guard lock(state_->mu);
  state_->streams.erase(id);
}

void StreamMemory::run(std::shared_ptr<State> state) {
  std::unique_lock lock(state->mu);
  while (!state->stop_cv.wait_for(lock, state->limits.sweep_interval, [&] { return state->stopping; })) {
    lock.unlock();
    sweep(*state);
    lock.lock();
  }
}

void StreamMemory::sweep(State& state) {
  // The streams are asked without the lock held: asking takes their own locks.
  std::vector<std::shared_ptr<Stream>> live;
  {
    std::lock_guard lock(state.mu);
    live.reserve(state.streams.size());
    for (const auto& entry : state.streams) {
      if (auto stream = entry.second.lock()) live.push_back(std::move(stream));
    }
  }
  // Within a sweep a stream goes by its place in `live`.
  const auto now = Clock::now();
  std::vector<StreamPace> paces;
  paces.reserve(live.size());
  bool any_held_back = false;
  for (std::size_t i = 0; i < live.size(); ++i) {
    StreamPace p = live[i]->pace_.follow(live[i]->use(), now, state.limits.pace_window);
    p.id = i;
    any_held_back = any_held_back || held_back(p);
    paces.push_back(p);
  }
  // Only a stream that its client held back can be reset: without one the allocator is not asked.
  if (!any_held_back) return;
  for (const ResetChoice& choice : choose_resets(paces, state.in_use(), state.limits)) {
    const StreamPace& p = paces[choice.id];
    live[choice.id]->reset_for_memory(choice.idle, p.held, p.still_for);
  }
}

}  // namespace tvk::dispatch
