#pragma once
// How many GetLithologyTextures replies this is given to are stopped for their clients, for tests
// that watch a server from outside its calls.

#include <atomic>
#include <cstddef>

#include "server/handlers/texture_reply.h"

namespace tvk::handlers::testing {

class TextureReplyCounts final : public TextureReplyObserver {
 public:
  // Replies now stopped until the transport has taken enough of their items.
  std::size_t waiting_for_client() const { return waiting_.load(); }

  void stopped_for_client() override { ++waiting_; }
  void resumed() override { --waiting_; }

 private:
  std::atomic<std::size_t> waiting_{0};
};

}  // namespace tvk::handlers::testing
