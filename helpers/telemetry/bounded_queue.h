#pragma once
// A fixed-capacity queue for many producers and one or more consumers without locks: a push
// never waits; it fails when the queue is full. (A ring of cells with sequence numbers; each
// cell's sequence tells whether it is free for the push of a position or holds its value.)
// The sequences count in steps of two: "free for position p" is 2p and "holds the value of
// position p" is 2p + 1. With steps of one, a ring of a single cell could not tell a cell that
// holds position p's value from one free for position p + 1.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>

namespace tvk::telemetry {

template <class T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity), cells_(new Cell[capacity]) {
    for (std::size_t i = 0; i < capacity_; ++i) cells_[i].seq.store(free_for(i), std::memory_order_relaxed);
  }
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  std::size_t capacity() const { return capacity_; }

  // False when the queue is full; the value is then left untouched.
  bool try_push(T& value) {
    std::uint64_t pos = tail_.load(std::memory_order_relaxed);
    for (;;) {
      Cell& c = cells_[pos % capacity_];
      std::uint64_t seq = c.seq.load(std::memory_order_acquire);
      auto diff = static_cast<std::int64_t>(seq - free_for(pos));
      if (diff == 0) {
        if (tail_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
          c.value.emplace(std::move(value));
          c.seq.store(holds(pos), std::memory_order_release);
          return true;
        }
      } else if (diff < 0) {
        return false;
      } else {
        pos = tail_.load(std::memory_order_relaxed);
      }
    }
  }

  std::optional<T> try_pop() {
    std::uint64_t pos = head_.load(std::memory_order_relaxed);
    for (;;) {
      Cell& c = cells_[pos % capacity_];
      std::uint64_t seq = c.seq.load(std::memory_order_acquire);
      auto diff = static_cast<std::int64_t>(seq - holds(pos));
      if (diff == 0) {
        if (head_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
          std::optional<T> out(std::move(*c.value));
          c.value.reset();
          c.seq.store(free_for(pos + capacity_), std::memory_order_release);
          return out;
        }
      } else if (diff < 0) {
        return std::nullopt;
      } else {
        pos = head_.load(std::memory_order_relaxed);
      }
    }
  }

  // Approximate while pushes and pops run.
  std::size_t size() const {
    std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    std::uint64_t head = head_.load(std::memory_order_relaxed);
    return tail > head ? static_cast<std::size_t>(tail - head) : 0;
  }

 private:
  static std::uint64_t free_for(std::uint64_t pos) { return 2 * pos; }
  static std::uint64_t holds(std::uint64_t pos) { return 2 * pos + 1; }

  struct Cell {
    std::atomic<std::uint64_t> seq{0};
    std::optional<T> value;
  };
  // Producers and consumers touch different ends: keep them on different cache lines.
  static constexpr std::size_t kLine = 64;
  const std::size_t capacity_;
  std::unique_ptr<Cell[]> cells_;
  alignas(kLine) std::atomic<std::uint64_t> tail_{0};
  alignas(kLine) std::atomic<std::uint64_t> head_{0};
};

}  // namespace tvk::telemetry
