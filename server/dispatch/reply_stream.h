#pragma once
// The reply stream of a server-streaming method, as a handler sees it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <google/protobuf/message.h>

#include "helpers/runtime/task.h"
#include "server/grpc/status.h"

namespace tvk::dispatch {

// Encoded reply bytes that may wait for the transport, per stream.
inline constexpr std::size_t max_unsent_reply_bytes = 409'600;

// The end of a call whose handler handed it on (ReplySink::defer_completion): `finish` ends the
// call with its status after the items written, as the handler's return would have. Move-only;
// one that goes unfinished ends the call as CANCELLED.
class ReplyCompletion {
 public:
  ReplyCompletion() = default;
  explicit ReplyCompletion(std::function<void(rpc::Status)> end) : end_(std::move(end)) {}
  ReplyCompletion(ReplyCompletion&& other) noexcept : end_(std::exchange(other.end_, nullptr)) {}
  ReplyCompletion& operator=(ReplyCompletion&&) = delete;
  ReplyCompletion(const ReplyCompletion&) = delete;
  ~ReplyCompletion() {
    if (end_) end_(rpc::Status(rpc::StatusCode::CANCELLED, ""));
  }

  void finish(rpc::Status status) {
    if (auto end = std::exchange(end_, nullptr)) end(std::move(status));
  }

 private:
  std::function<void(rpc::Status)> end_;
};

// Where the items of a reply stream go. The dispatcher's sink hands each item to the transport.
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  // Hands the item to the transport without waiting for the client; false when the call is gone
  // (the item was not sent and no later item will be).
  virtual bool write(const google::protobuf::Message& item) = 0;

  // For a handler that keeps what it holds bounded and never waits for the client. Bytes of all
  // the items written so far, and of those the transport has not taken yet.
  virtual std::uint64_t written() const { return 0; }
  virtual std::size_t unsent() const { return 0; }
  // Runs `resume` on the blocking pool once unsent() has fallen to `mark` or below, or the call is
  // gone. False (`resume` dropped, not run) when that is already so.
  virtual bool resume_when_unsent_at_most(std::size_t mark, runtime::Task resume) {
    (void)mark;
    (void)resume;
    return false;
  }
  // Bytes the handler still holds for the reply besides what it has written (an estimate; 0 once
  // it holds nothing), counted towards the memory replies may hold together.
  virtual void note_held(std::size_t bytes) { (void)bytes; }
  // From now on the handler's return no longer ends the call; the completion does. Called once,
  // by the handler, before it returns. What continues after the return keeps the sink and copies
  // of what it needs of the call, never the request or the handler's CallContext.
  virtual ReplyCompletion defer_completion() = 0;
};

template <class Item>
class ReplyStream {
 public:
  explicit ReplyStream(ReplySink& sink) : sink_(&sink) {}
  // Sends one item; returns false when the call is gone, after which the handler should stop and
  // return any status. One writer at a time: the stream is not for concurrent use.
  bool write(const Item& item) { return sink_->write(item); }
  ReplySink& sink() const { return *sink_; }

 private:
  ReplySink* sink_;
};

// A sink that keeps the items in memory, for calling streaming handlers directly in tests. Its
// items never wait for the transport.
template <class Item>
class CollectedReplies final : public ReplySink {
 public:
  bool write(const google::protobuf::Message& item) override {
    items.push_back(static_cast<const Item&>(item));
    return true;
  }
  ReplyCompletion defer_completion() override {
    return ReplyCompletion([this](rpc::Status s) { deferred_status = std::move(s); });
  }
  ReplyStream<Item> stream() { return ReplyStream<Item>(*this); }

  std::vector<Item> items;
  std::optional<rpc::Status> deferred_status;  // set when a deferred completion finished
};

}  // namespace tvk::dispatch
