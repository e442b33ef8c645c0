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
  std::function<void()> notice;
  Taken t = take_locked(out, capacity, notice);
  if (notice) notice();
  return t;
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

ResponseBody::Taken ResponseBody::take_locked(char* out, std::size_t capacity, std::function<void()>& notice) {
  std::lock_guard lock(mu_);
  Taken t;
  while (t.size < capacity && unsent_ > 0) {
    Chunk& front = chunks_.front();
    const std::size_t n = std::min(capacity - t.size, front.size - read_);
    std::memcpy(out + t.size, front.bytes.get() + read_, n);
    read_ += n;
    t.size += n;
    unsent_ -= n;
    // Sent chunks go at once; the last one stays to be filled again.
    if (read_ == front.size && chunks_.size() > 1) {
      chunks_.pop_front();
      read_ = 0;
    }
  }
  if (unsent_ == 0 && finished_) {
    t.end = true;
    t.trailers = std::move(trailers_);
  } else if (t.size == 0) {
    t.deferred = true;
    waiting_ = true;
  }
  if (notice_ && unsent_ <= notice_mark_) notice = std::exchange(notice_, nullptr);
  return t;
}

}  // namespace tvk::http2
