#pragma once
// Errors as values: a message, the chain of errors that caused it and the place where it was made.

#include <cassert>
#include <optional>
#include <source_location>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tvk {

struct Error {
  std::string message;
  // Causes, the direct cause first, each followed by its own cause.
  std::vector<std::string> causes;
  std::optional<std::source_location> location;

  static Error make(std::string message, std::source_location loc = std::source_location::current()) {
    return Error{std::move(message), {}, loc};
  }
  // The same error without a source location (for errors whose text alone is reported).
  static Error plain(std::string message) { return Error{std::move(message), {}, std::nullopt}; }

  // A new error with `outer` as its message and this error as its cause chain.
  Error context(std::string outer, std::source_location loc = std::source_location::current()) const {
    Error e{std::move(outer), {}, loc};
    e.causes.reserve(causes.size() + 1);
    e.causes.push_back(message);
    e.causes.insert(e.causes.end(), causes.begin(), causes.end());
    return e;
  }
};

template <class E>
struct Unexpected {
  E error;
};

template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& e) {
  return Unexpected<std::decay_t<E>>{std::forward<E>(e)};
}

// A value or an error. Small on purpose: has_value(), value(), error() and the usual operators.
template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  template <class U = T, std::enable_if_t<std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, Result> &&
                                              !std::is_same_v<std::decay_t<U>, Unexpected<E>>,
                                          int> = 0>
  Result(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <class G, std::enable_if_t<std::is_constructible_v<E, G&&>, int> = 0>
  Result(Unexpected<G> e) : v_(std::in_place_index<1>, std::move(e.error)) {}

  bool has_value() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & {
    assert(has_value());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(has_value());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(has_value());
    return std::get<0>(std::move(v_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & {
    assert(!has_value());
    return std::get<1>(v_);
  }
  const E& error() const& {
    assert(!has_value());
    return std::get<1>(v_);
  }
  E&& error() && {
    assert(!has_value());
    return std::get<1>(std::move(v_));
  }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  template <class G, std::enable_if_t<std::is_constructible_v<E, G&&>, int> = 0>
  Result(Unexpected<G> e) : e_(std::move(e.error)) {}

  bool has_value() const noexcept { return !e_.has_value(); }
  explicit operator bool() const noexcept { return has_value(); }
  void value() const { assert(has_value()); }

  E& error() & {
    assert(e_);
    return *e_;
  }
  const E& error() const& {
    assert(e_);
    return *e_;
  }
  E&& error() && {
    assert(e_);
    return std::move(*e_);
  }

 private:
  std::optional<E> e_;
};

}  // namespace tvk
