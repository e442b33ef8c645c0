#pragma once
// The texture files of the lithologies, read while the items already read are sent: the readers
// work ahead of the consumer, never more than `window` rows in hand (counting the items the
// consumer says it still holds), and the items come out in row order. All streams share one set
// of reader threads. A reader takes one row of a stream at a time, the streams with room taking
// turns, and never waits for a consumer: a stream whose window is full is passed over until its
// consumer makes room, so a consumer that stalls holds no reader and keeps no other stream waiting.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "database/records.h"
#include "server/datastore_api/datastore.h"

namespace tvk::datastore {

inline constexpr std::size_t kTexturesInHand = 100;
// The reader threads of the process, shared by all streams.
inline constexpr std::size_t kTextureReaders = 4;

// What the readers do with a stream's rows, told to whoever watches them from outside the stream
// (the server watches nothing). Called on the readers' threads and the consumer's: it must neither
// block nor call back into the stream.
class TextureReadObserver {
 public:
  virtual ~TextureReadObserver() = default;
  // A reader took up the stream's next row; its file is read next. Under the stream's lock.
  virtual void row_taken() = 0;
  // The stream's readers have no room left in its window (true), or have room again or stopped.
  // Under the stream's lock, so that it changes together with row_taken().
  virtual void window_full(bool full) = 0;
  // A reader starts reading a row's file, and is done with it. Without the stream's lock, which
  // the reader does not hold while it reads: the readers of one stream may be inside at once.
  virtual void read_started() = 0;
  virtual void read_done() = 0;
};

// Per row: no texture name (absent or empty) gives an item without text; a joined path whose
// status cannot be read drops the row; otherwise the file is read whole as UTF-8, or the item
// is the error "Failed to read file: {path}". Dropping the stream drops its rows not yet taken and
// its items not yet delivered; a file being read for it is read to the end and its item dropped.
// `observer`, if any, hears what the readers do with the stream's rows.
std::unique_ptr<LithologyTextureStream> load_texture_files(std::vector<db::LithologyTextureRow> rows,
                                                           std::string texture_path,
                                                           std::size_t window = kTexturesInHand,
                                                           std::shared_ptr<TextureReadObserver> observer = nullptr);

// A stream without items.
std::unique_ptr<LithologyTextureStream> empty_texture_stream();

}  // namespace tvk::datastore
