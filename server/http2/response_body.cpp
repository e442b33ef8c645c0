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
    std::string().swap(data_);
    read_ = 0;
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
  return data_.size() - read_;
}

bool ResponseBody::notify_when_unsent_at_most(std::size_t mark, std::function<void()> notice) {
  std::lock_guard lock(mu_);
  if (gone_ || data_.size() - read_ <= mark) return false;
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

ResponseBody::Taken ResponseBody::take_locked(char* out, std::size_t capacity, std::function<void()>& notice) {
  std::lock_guard lock(mu_);
  Taken t;
  const std::size_t n = std::min(capacity, data_.size() - read_);
  if (n > 0) std::memcpy(out, data_.data() + read_, n);
  read_ += n;
  t.size = n;
  if (read_ == data_.size()) {
    data_.clear();
    read_ = 0;
  } else if (read_ >= (1u << 20) && read_ * 2 >= data_.size()) {
    // Keep the buffer from growing without end while a long reply drains.
    data_.erase(0, read_);
    read_ = 0;
  }
  if (data_.empty() && finished_) {
    t.end = true;
    t.trailers = std::move(trailers_);
  } else if (n == 0) {
    t.deferred = true;
    waiting_ = true;
  }
  if (notice_ && data_.size() - read_ <= notice_mark_) notice = std::exchange(notice_, nullptr);
  return t;
}

}  // namespace tvk::http2
