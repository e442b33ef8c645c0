#include "server/handlers/texture_reply.h"

#include <atomic>
#include <cassert>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>

#include "server/handlers/handler_support.h"
#include "server/handlers/reply_conversion.h"

namespace tvk::handlers {
namespace {

static_assert(kTexturesWaitingToResume < kTexturesWaitingAtMost);

class TextureReply final : public std::enable_shared_from_this<TextureReply> {
 public:
  TextureReply(std::unique_ptr<datastore::LithologyTextureStream> stream, dispatch::CallContext call,
               dispatch::ReplyStream<tvk_borehole::ClassificationEntry> reply,
               std::shared_ptr<TextureReplyObserver> observer)
      : stream_(std::move(stream)),
        call_(std::move(call)),
        reply_(reply),
        completion_(reply.sink().defer_completion()),
        observer_(std::move(observer)) {}

  // One turn: writes items until too many wait for the transport (then it stops, and the drain
  // notice starts the next turn on the blocking pool), the stream ends, an error item comes, or
  // the call is gone. Waits for texture files only, never for the client.
  void run() {
    auto entered = call_.request_span().enter();
    for (;;) {
      if (call_.is_cancelled()) return finish(rpc::Status::OK);
      const std::size_t waiting = items_waiting();
      if (waiting >= kTexturesWaitingAtMost) {
        const std::uint64_t mark = reply_.sink().written() - ends_[waiting - kTexturesWaitingToResume - 1];
        phase_.store(Phase::Paused);
        if (observer_) observer_->stopped_for_client();
        // Once registered the next turn may start on another thread: nothing here is touched after.
        if (reply_.sink().resume_when_unsent_at_most(mark, [self = shared_from_this()] { self->resume(); })) return;
        if (observer_) observer_->resumed();
        phase_.store(Phase::Producing);
        continue;
      }
      auto element = stream_->next(waiting);
      if (!element) return finish(rpc::Status::OK);
      // The first error item ends the call after the items already sent.
      if (!*element) return finish(map_error_report(std::move(*element).error()));
      if (!reply_.write(lithology_texture_to_message(std::move(**element)))) return finish(rpc::Status::OK);
      ends_.push_back(reply_.sink().written());
    }
  }

 private:
  // Turns run one after another: the drain notice starts a turn only after the one before it
  // has stopped.
  enum class Phase : std::uint8_t { Producing, Paused, Finished };

  void resume() {
    [[maybe_unused]] const Phase was = phase_.exchange(Phase::Producing);
    assert(was == Phase::Paused);
    if (observer_) observer_->resumed();
    run();
  }

  // Items written that the transport has not wholly taken; they are still in hand.
  std::size_t items_waiting() {
    const std::uint64_t taken = reply_.sink().written() - reply_.sink().unsent();
    while (!ends_.empty() && ends_.front() <= taken) ends_.pop_front();
    return ends_.size();
  }

  void finish(rpc::Status status) {
    phase_.store(Phase::Finished);
    stream_.reset();  // stops the readers before the call ends
    completion_.finish(std::move(status));
  }

  std::unique_ptr<datastore::LithologyTextureStream> stream_;
  const dispatch::CallContext call_;
  dispatch::ReplyStream<tvk_borehole::ClassificationEntry> reply_;
  dispatch::ReplyCompletion completion_;
  std::deque<std::uint64_t> ends_;  // where each item still waiting ends in the bytes written
  std::atomic<Phase> phase_{Phase::Producing};
  const std::shared_ptr<TextureReplyObserver> observer_;  // may be null
};

}  // namespace

void send_lithology_textures(std::unique_ptr<datastore::LithologyTextureStream> stream, dispatch::CallContext call,
                             dispatch::ReplyStream<tvk_borehole::ClassificationEntry> reply,
                             std::shared_ptr<TextureReplyObserver> observer) {
  std::make_shared<TextureReply>(std::move(stream), std::move(call), reply, std::move(observer))->run();
}

}  // namespace tvk::handlers
