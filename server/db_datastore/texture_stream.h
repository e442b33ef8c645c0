#pragma once
// The texture files of the lithologies, read while the items already read are sent: a few reader
// threads of the stream's own work ahead of the consumer, never more than `window` rows in hand
// (counting the items the consumer says it still holds), and the items come out in row order.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "database/records.h"
#include "server/db_datastore/datastore.h"

namespace tvk::datastore {

inline constexpr std::size_t kTexturesInHand = 100;

// Per row: no texture name (absent or empty) gives an item without text; a joined path whose
// status cannot be read drops the row; otherwise the file is read whole as UTF-8, or the item
// is the error "Failed to read file: {path}". Dropping the stream stops the readers.
std::unique_ptr<LithologyTextureStream> load_texture_files(std::vector<db::LithologyTextureRow> rows,
                                                           std::string texture_path,
                                                           std::size_t window = kTexturesInHand);

// Process-wide counts, for tests: rows taken up by readers so far (their files read or being
// read), and streams whose readers now have no room in their window. Both change together, under
// the stream's lock.
struct TextureReadCounts {
  std::size_t rows_taken = 0;
  std::size_t streams_without_room = 0;
};
TextureReadCounts texture_read_counts();

// A stream without items.
std::unique_ptr<LithologyTextureStream> empty_texture_stream();

// The whole of a regular file as UTF-8 text. A FIFO, a device or a directory is refused without
// waiting on it; the error's text is the cause of the item's error.
Result<std::string> read_texture_file(const std::string& path);

}  // namespace tvk::datastore
