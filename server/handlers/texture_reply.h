#pragma once
// The reply of GetLithologyTextures: items go out as their files are read, in row order, and what
// the call holds stays within the stream's window, counting the files read ahead and the items
// the transport has not taken yet. A client that reads slowly, or not at all, never holds a
// thread of the blocking pool: when enough items wait for the transport, the producer stops and
// the transport's drain notice resumes it on the pool.

#include <memory>

#include "server/datastore_api/datastore.h"
#include "server/db_datastore/texture_stream.h"
#include "server/dispatch/call_context.h"
#include "server/dispatch/reply_stream.h"
#include "tvk_borehole.pb.h"

namespace tvk::handlers {

// Items waiting for the transport at which the producer stops, and to which they must have fallen
// before it goes on. The rest of the window stays free for reading ahead, so that a resumed
// producer finds its next items read.
inline constexpr std::size_t kTexturesWaitingAtMost = datastore::kTexturesInHand / 2;
inline constexpr std::size_t kTexturesWaitingToResume = kTexturesWaitingAtMost / 2;

// Hears when a reply stops until the transport has taken enough of its items, and when it goes on
// again, for whoever watches replies from outside their calls (the server watches nothing). Called
// on the blocking threads that produce the items: it must not block.
class TextureReplyObserver {
 public:
  virtual ~TextureReplyObserver() = default;
  virtual void stopped_for_client() = 0;
  virtual void resumed() = 0;
};

// Hands the call's completion on and produces the first items on this thread. The call ends with
// OK after the last item, with the mapped status of the first error item, or when it is gone;
// dropping the stream then stops its readers. `observer`, if any, hears when the reply stops and
// goes on.
void send_lithology_textures(std::unique_ptr<datastore::LithologyTextureStream> stream, dispatch::CallContext call,
                             dispatch::ReplyStream<tvk_borehole::ClassificationEntry> reply,
                             std::shared_ptr<TextureReplyObserver> observer = nullptr);

}  // namespace tvk::handlers
