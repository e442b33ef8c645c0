/*
 * Takes the next block of room when what is left cannot cover a request.
 */
#include "server/datastore_api/room_in_blocks.h"

#include <algorithm>
#include <string>

#include "server/datastore_api/memory_room.h"

namespace tvk::datastore {

DsResult<void> RoomInBlocks::take_block(std::size_t bytes, std::string_view what) {
  // Given back first, so that the old lease does not count against the new block.
  lease_.reset();
  // A request above block_bytes gets a block of exactly its size, which leaves left_ at 0.
  const std::size_t block = std::max(block_bytes, bytes);
  auto room = take_room(budget_, block, std::string(what));
  if (!room) return unexpected(std::move(room).error());
  lease_.emplace(std::move(**room));
  left_ = block - bytes;
  return {};
}

}  // namespace tvk::datastore
