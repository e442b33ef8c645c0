#include "server/exports/small_texts_room.h"

#include <algorithm>

namespace tvk::exports {

bool SmallTextsRoom::draw(std::size_t bytes) {
  if (bytes <= left_) {
    left_ -= bytes;
    return true;
  }
  // The pieces of the lease held exist by now, and the allocator counts them.
  lease_.reset();
  left_ = 0;
  for (const std::size_t lease : {std::max(bytes, kLeaseBytes), bytes}) {
    auto taken = budget_.take(lease);
    if (!taken) continue;
    lease_.emplace(std::move(*taken));
    left_ = lease - bytes;
    return true;
  }
  return false;
}

}  // namespace tvk::exports
