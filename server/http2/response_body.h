#pragma once
// The reply body of one HTTP/2 stream: filled by a producer on any thread, drained by the session
// on its connection's thread as flow control allows. Appending never waits: a reply waits for a
// slow client in memory, never in a thread. A producer that keeps itself within a bound stops
// when the unsent part is large and asks to hear when it has drained (notify_when_unsent_at_most).
// The bytes sit in chunks that are freed as soon as they are sent: what a body holds is what waits,
// plus at most a chunk, however long the reply. How fast the client takes them, and whether its
// window holds them back, others may read from any thread (the reply memory's sweep).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "server/http2/header.h"

namespace tvk::http2 {

class ResponseBody {
 public:
  // `wake` is called (on the producer's thread, without the lock held) when new data or the end
  // arrives for a session that found nothing to send; it must hand over to the session's thread.
  explicit ResponseBody(std::function<void()> wake) : wake_(std::move(wake)) {}

  // Appends `size` bytes, written in place by `fill(char*)`. False when the stream is gone (the
  // bytes are not kept, and no later ones will be).
  template <class Fill>
  bool append(std::size_t size, Fill&& fill) {
    bool wake = false;
    {
      std::lock_guard lock(mu_);
      if (gone_ || finished_) return false;
      fill(room_locked(size));
      unsent_ += size;
      wake = std::exchange(waiting_, false);
    }
    if (wake) wake_();
    return true;
  }

  // Ends the body; `trailers` follow the last byte (none: the body ends the stream itself).
  void finish(Headers trailers);
  // The stream is gone, from the session's thread: later appends fail and what was buffered is dropped.
  void mark_gone();
  bool gone() const;
  // Bytes waiting for the session.
  std::size_t buffered() const;
  // Bytes the session has taken, all told; from any thread.
  std::uint64_t taken() const { return taken_.load(std::memory_order_relaxed); }
  // Whether the client's window for the stream is used up, as the session last saw it; from any
  // thread. Bytes that wait while it is open wait for the server, not for the client.
  bool window_shut() const { return window_shut_.load(std::memory_order_relaxed); }
  // Session side, on the session's thread.
  void set_window_shut(bool shut) { window_shut_.store(shut, std::memory_order_relaxed); }

  // Calls `notice` once, when the session has taken enough that at most `mark` bytes wait, or when
  // the stream is gone; from the session's thread, without the lock held, so it must only hand
  // over. False (and `notice` is dropped, not called) when that is already so. At most one notice
  // is pending; a new one replaces it.
  bool notify_when_unsent_at_most(std::size_t mark, std::function<void()> notice);

  // Session side, on the session's thread alone, as mark_gone is. Copies up to `capacity` bytes to
  // `out`; the producer may append meanwhile.
  struct Taken {
    std::size_t size = 0;
    bool deferred = false;  // nothing now; the producer will wake the session
    bool end = false;       // the body ends with these bytes
    Headers trailers;       // with `end`
  };
  Taken take(char* out, std::size_t capacity);

 private:
  // Bytes appended in a row share a chunk; one larger than a chunk gets a chunk of its own size.
  static constexpr std::size_t chunk_bytes = 64 * 1024;
  struct Chunk {
    explicit Chunk(std::size_t capacity) : bytes(new char[capacity]), capacity(capacity) {}
    std::unique_ptr<char[]> bytes;
    std::size_t capacity;
    std::size_t size = 0;
  };

  // Where the next bytes to take lie, at most `capacity` of them (fewer when they span more chunks
  // than a take gathers).
  struct Pieces {
    static constexpr std::size_t max = 8;
    struct Piece {
      const char* bytes = nullptr;
      std::size_t size = 0;
    };
    Piece at[max];
    std::size_t count = 0;
  };

  // `size` bytes of room at the end of the last chunk, marked as used.
  char* room_locked(std::size_t size);
  Pieces pieces_locked(std::size_t capacity) const;
  void mark_taken_locked(std::size_t n);
  Taken nothing_to_take_locked();

  std::function<void()> wake_;
  mutable std::mutex mu_;
  std::deque<Chunk> chunks_;  // the front one is being taken, the back one filled
  std::size_t read_ = 0;      // of the front chunk
  std::size_t unsent_ = 0;
  bool finished_ = false;
  bool gone_ = false;
  bool waiting_ = false;
  Headers trailers_;
  std::function<void()> notice_;  // pending while set
  std::size_t notice_mark_ = 0;
  std::atomic<std::uint64_t> taken_{0};   // written by the session alone
  std::atomic<bool> window_shut_{false};  // likewise
};

}  // namespace tvk::http2
