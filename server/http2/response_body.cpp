#include "server/http2/response_body.h"

#include <algorithm>
#include <cstring>

namespace tvk::http2 {

void ResponseBody::finish(Headers trailers) {
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    if (gone_ || finished_) return;
    finished_ = true;
    trailers_ = std::move(trailers);
    wake = std::exchange(waiting_, false);
  }
  if (wake) wake_();
}

void ResponseBody::mark_gone() {
  std::function<void()> notice;
  {
    std::lock_guard lock(mu_);
    gone_ = true;
    waiting_ = false;
    chunks_.clear();
    read_ = 0;
    unsent_ = 0;
    notice = std::exchange(notice_, nullptr);
  }
  if (notice) notice();
}

bool ResponseBody::gone() const {
  std::lock_guard lock(mu_);
  return gone_;
}

std::size_t ResponseBody::buffered() const {
  std::lock_guard lock(mu_);
  return unsent_;
}

bool ResponseBody::notify_when_unsent_at_most(std::size_t mark, std::function<void()> notice) {
  std::lock_guard lock(mu_);
  if (gone_ || unsent_ <= mark) return false;
  notice_ = std::move(notice);
  notice_mark_ = mark;
  return true;
}

ResponseBody::Taken ResponseBody::take(char* out, std::size_t capacity) {
  // The bytes are copied without the lock, so that a producer appending meanwhile never waits for
  // the copy: it only writes behind them, and their chunk is dropped or filled again only once
  // they are marked as taken.
  Pieces pieces;
  Taken t;
  {
    std::lock_guard lock(mu_);
    if (unsent_ == 0 || capacity == 0) return nothing_to_take_locked();
    pieces = pieces_locked(capacity);
  }
  for (std::size_t i = 0; i < pieces.count; ++i) {
    std::memcpy(out + t.size, pieces.at[i].bytes, pieces.at[i].size);
    t.size += pieces.at[i].size;
  }
  if (t.size > 0) taken_.store(taken_.load(std::memory_order_relaxed) + t.size, std::memory_order_relaxed);
  std::function<void()> notice;
  {
    std::lock_guard lock(mu_);
    mark_taken_locked(t.size);
    if (unsent_ == 0 && finished_) {
      t.end = true;
      t.trailers = std::move(trailers_);
    }
    if (notice_ && unsent_ <= notice_mark_) notice = std::exchange(notice_, nullptr);
  }
  if (notice) notice();
  return t;
}

ResponseBody::Taken ResponseBody::nothing_to_take_locked() {
  Taken t;
  if (unsent_ == 0 && finished_) {
    t.end = true;
    t.trailers = std::move(trailers_);
  } else {
    t.deferred = true;
    waiting_ = true;
  }
  return t;
}

ResponseBody::Pieces ResponseBody::pieces_locked(std::size_t capacity) const {
  Pieces pieces;
  std::size_t offset = read_;
  std::size_t wanted = std::min(capacity, unsent_);
  for (std::size_t i = 0; i < chunks_.size() && wanted > 0 && pieces.count < Pieces::max; ++i) {
    const Chunk& chunk = chunks_[i];
    const std::size_t n = std::min(wanted, chunk.size - offset);
    if (n > 0) pieces.at[pieces.count++] = {chunk.bytes.get() + offset, n};
    wanted -= n;
    offset = 0;
  }
  return pieces;
}

void ResponseBody::mark_taken_locked(std::size_t n) {
  unsent_ -= n;
  while (n > 0) {
    Chunk& front = chunks_.front();
    const std::size_t step = std::min(n, front.size - read_);
    read_ += step;
    n -= step;
    // Sent chunks go at once; the last one stays to be filled again.
    if (read_ == front.size && chunks_.size() > 1) {
      chunks_.pop_front();
      read_ = 0;
    }
  }
}

char* ResponseBody::room_locked(std::size_t size) {
  if (chunks_.empty() || chunks_.back().capacity - chunks_.back().size < size) {
    // A chunk the session has wholly taken is used again rather than freed and allocated anew.
    if (chunks_.size() == 1 && read_ == chunks_.front().size && chunks_.front().capacity >= size) {
      chunks_.front().size = 0;
      read_ = 0;
    } else {
      chunks_.emplace_back(std::max(size, chunk_bytes));
    }
  }
  Chunk& last = chunks_.back();
  char* at = last.bytes.get() + last.size;
  last.size += size;
  return at;
}

}  // namespace tvk::http2
