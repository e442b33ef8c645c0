#pragma once
// The open connections of a server, so that a server that stops can close them.

#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace tvk::serving {

class ConnectionRegistry {
 public:
  using Closer = std::function<void()>;  // closes the connection on its own strand

  std::size_t add(Closer close) {
    std::lock_guard lock(mu_);
    if (closing_) {
      close();
      return 0;
    }
    const std::size_t id = ++next_;
    open_.emplace(id, std::move(close));
    return id;
  }
  void remove(std::size_t id) {
    std::lock_guard lock(mu_);
    open_.erase(id);
  }
  std::size_t size() const {
    std::lock_guard lock(mu_);
    return open_.size();
  }
  // Closes every connection, and any that is added later.
  void close_all() {
    std::unordered_map<std::size_t, Closer> open;
    {
      std::lock_guard lock(mu_);
      closing_ = true;
      open.swap(open_);
    }
    for (auto& [id, close] : open) close();
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::size_t, Closer> open_;
  std::size_t next_ = 0;
  bool closing_ = false;
};

}  // namespace tvk::serving
