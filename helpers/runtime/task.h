/*
 * Hides the type of a callable behind one heap object with a virtual call, so Task itself moves as
 * a pointer.
 */
#pragma once
// A move-only closure without arguments: what the blocking pool runs.

#include <concepts>
#include <memory>
#include <type_traits>
#include <utility>

namespace tvk::runtime {

class Task {
 public:
  Task() = default;
  template <class F>
  requires(std::invocable<F&> && !std::same_as<std::decay_t<F>, Task>) Task(F&& f)
      : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(f))) {}

  explicit operator bool() const noexcept { return impl_ != nullptr; }
  // Needs a closure: the pointer is null in a default-made or moved-from Task.
  void operator()() { impl_->run(); }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void run() = 0;
  };
  template <class F>
  struct Impl final : Base {
    explicit Impl(F fn) : f(std::move(fn)) {}
    void run() override { f(); }
    F f;
  };
  std::unique_ptr<Base> impl_;
};

}  // namespace tvk::runtime
