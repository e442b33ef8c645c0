#pragma once
// The bytes an object holds in memory: its own size plus the heap blocks it owns, followed down.
// A record type that owns memory says what it owns with an overload `heap_bytes(const Record&)`
// in its own namespace, found by argument-dependent lookup; callers ask through heap_bytes_of or
// memory_size. Only a trivially copyable type is taken to own nothing without saying so: any other
// type without an overload does not compile, so a record that gains a member is not counted as 0.

#include <concepts>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace tvk {

// Declared together first, so that each one's definition finds all the others, whatever nests.
template <class T>
requires std::is_trivially_copyable_v<T>
constexpr std::size_t heap_bytes(const T&) noexcept;
inline std::size_t heap_bytes(const std::string& s) noexcept;
template <class T, class A>
std::size_t heap_bytes(const std::vector<T, A>& v);
template <class T>
std::size_t heap_bytes(const std::optional<T>& o);
template <class... Ts>
std::size_t heap_bytes(const std::variant<Ts...>& v);
template <class A, class B>
std::size_t heap_bytes(const std::pair<A, B>& p);
template <class T, class D>
std::size_t heap_bytes(const std::unique_ptr<T, D>& p);
template <class K, class V, class C, class A>
std::size_t heap_bytes(const std::map<K, V, C, A>& m);
template <class K, class V, class H, class E, class A>
std::size_t heap_bytes(const std::unordered_map<K, V, H, E, A>& m);

template <class T>
requires std::is_trivially_copyable_v<T>
constexpr std::size_t heap_bytes(const T&) noexcept { return 0; }

inline std::size_t heap_bytes(const std::string& s) noexcept {
  // A short string lives in the object itself.
  return s.capacity() > std::string().capacity() ? s.capacity() + 1 : 0;
}

template <class T, class A>
std::size_t heap_bytes(const std::vector<T, A>& v) {
  std::size_t bytes = v.capacity() * sizeof(T);
  if constexpr (!std::is_trivially_copyable_v<T>) {
    for (const T& e : v) bytes += heap_bytes(e);
  }
  return bytes;
}

template <class T>
std::size_t heap_bytes(const std::optional<T>& o) {
  return o ? heap_bytes(*o) : 0;
}

template <class... Ts>
std::size_t heap_bytes(const std::variant<Ts...>& v) {
  if (v.valueless_by_exception()) return 0;
  return std::visit([](const auto& alternative) { return heap_bytes(alternative); }, v);
}

template <class A, class B>
std::size_t heap_bytes(const std::pair<A, B>& p) {
  return heap_bytes(p.first) + heap_bytes(p.second);
}

template <class T, class D>
std::size_t heap_bytes(const std::unique_ptr<T, D>& p) {
  return p ? sizeof(T) + heap_bytes(*p) : 0;
}

// The block of one entry of a std::map: a tree node carries its colour and three links besides
// the entry.
template <class Map>
inline constexpr std::size_t kMapNodeBytes = 4 * sizeof(void*) + sizeof(typename Map::value_type);

template <class K, class V, class C, class A>
std::size_t heap_bytes(const std::map<K, V, C, A>& m) {
  std::size_t bytes = m.size() * kMapNodeBytes<std::map<K, V, C, A>>;
  for (const auto& entry : m) bytes += heap_bytes(entry.first) + heap_bytes(entry.second);
  return bytes;
}

// A hash node carries its link and the key's hash besides the entry; the buckets are an array of
// links.
template <class K, class V, class H, class E, class A>
std::size_t heap_bytes(const std::unordered_map<K, V, H, E, A>& m) {
  std::size_t bytes = m.bucket_count() * sizeof(void*) + m.size() * (2 * sizeof(void*) + sizeof(std::pair<const K, V>));
  for (const auto& entry : m) bytes += heap_bytes(entry.first) + heap_bytes(entry.second);
  return bytes;
}

// A type whose heap bytes can be told.
template <class T>
concept HeapSized = requires(const T& x) {
  { heap_bytes(x) } -> std::convertible_to<std::size_t>;
};

// The heap bytes that the parts own together; a record's overload names its members here.
template <HeapSized... Ts>
std::size_t heap_bytes_of(const Ts&... parts) {
  return (std::size_t{0} + ... + heap_bytes(parts));
}

// The object's own bytes and those it owns.
template <HeapSized T>
std::size_t memory_size(const T& x) {
  return sizeof(T) + heap_bytes(x);
}

// Records handed on one at a time, front to back, that know the bytes they still hold: counted
// once when they are handed over, then less each record's own as it is taken, so that asking
// costs nothing. The list's storage is held until the last record is taken.
template <HeapSized Record>
class HeldRecords {
 public:
  HeldRecords() = default;
  explicit HeldRecords(std::vector<Record> records) : records_(std::move(records)), held_(heap_bytes(records_)) {}

  bool empty() const noexcept { return next_ == records_.size(); }
  std::size_t size() const noexcept { return records_.size() - next_; }
  std::size_t held_bytes() const noexcept { return held_; }

  // The next record, moved out: what the caller does not keep of it is freed with it.
  Record take() {
    held_ -= heap_bytes(records_[next_]);
    Record record = std::move(records_[next_++]);
    if (empty()) *this = HeldRecords();
    return record;
  }

 private:
  std::vector<Record> records_;
  std::size_t next_ = 0;
  std::size_t held_ = 0;
};

}  // namespace tvk
