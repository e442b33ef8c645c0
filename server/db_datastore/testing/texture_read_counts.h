#pragma once
// What the texture readers of the process have done so far, for tests that watch the window and
// the shared readers from outside a stream. The readers count as they go; only tests read it.

#include <cstddef>

namespace tvk::datastore::testing {

// Rows taken up by readers so far (their files read or being read), and streams whose readers now
// have no room in their window (both change together, under the stream's lock); the most rows read
// at the same time so far.
struct TextureReadCounts {
  std::size_t rows_taken = 0;
  std::size_t streams_without_room = 0;
  std::size_t most_reads_at_once = 0;
};
TextureReadCounts texture_read_counts();

}  // namespace tvk::datastore::testing
