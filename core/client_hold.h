#pragma once
// Whether the client of the current call takes what it is sent. Its connection says so as its
// client holds back (its window used up, or its socket taking nothing) and takes again; work that
// waits for a resource others need too (a database connection) does not take it while its client
// holds back, keeping its place meanwhile, and hears at once when the client takes again. Set on
// the connection's thread, read from any.

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <utility>

namespace tvk {

class ClientHold {
 public:
  using Waker = std::function<void()>;
  class Wait;

  bool held() const noexcept { return held_.load(std::memory_order_acquire); }

  // The connection's side. When the client takes again, every wait hears of it, on this thread.
  void set(bool held) {
    std::lock_guard lock(mu_);
    if (held_.exchange(held, std::memory_order_acq_rel) && !held) {
      for (const Waker& wake : wakers_) wake();
    }
  }

 private:
  std::atomic<bool> held_{false};
  std::mutex mu_;  // the wakers; a waker runs under it, so it takes no lock its registrar holds
  std::list<Waker> wakers_;
};

// Hears, while it lives, when the client takes again. Made and destroyed without holding a lock
// that its waker takes.
class ClientHold::Wait {
 public:
  Wait(std::shared_ptr<ClientHold> hold, Waker wake) : hold_(std::move(hold)) {
    if (!hold_) return;
    std::lock_guard lock(hold_->mu_);
    at_ = hold_->wakers_.insert(hold_->wakers_.end(), std::move(wake));
  }
  ~Wait() {
    if (!hold_) return;
    std::lock_guard lock(hold_->mu_);
    hold_->wakers_.erase(at_);
  }
  Wait(const Wait&) = delete;
  Wait& operator=(const Wait&) = delete;

 private:
  std::shared_ptr<ClientHold> hold_;
  std::list<Waker>::iterator at_{};
};

namespace client_hold_detail {
inline thread_local const std::shared_ptr<ClientHold>* current = nullptr;
}

// Makes `hold` the current call's on this thread while it lives; the one before comes back after.
class ClientHoldScope {
 public:
  explicit ClientHoldScope(std::shared_ptr<ClientHold> hold)
      : hold_(std::move(hold)), previous_(std::exchange(client_hold_detail::current, &hold_)) {}
  ~ClientHoldScope() { client_hold_detail::current = previous_; }
  ClientHoldScope(const ClientHoldScope&) = delete;
  ClientHoldScope& operator=(const ClientHoldScope&) = delete;

 private:
  std::shared_ptr<ClientHold> hold_;
  const std::shared_ptr<ClientHold>* previous_;
};

// The current call's (null outside a call, or for a call whose client is never held).
inline std::shared_ptr<ClientHold> current_client_hold() {
  return client_hold_detail::current ? *client_hold_detail::current : nullptr;
}

}  // namespace tvk
