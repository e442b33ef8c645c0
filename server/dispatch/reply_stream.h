#pragma once
// The reply stream of a server-streaming method, as a handler sees it.

#include <vector>

#include <google/protobuf/message.h>

namespace tvk::dispatch {

// Where the items of a reply stream go. The dispatcher's sink hands each item to the transport.
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  // Blocks until the transport has taken the item; false when the call is gone (the item was not
  // sent and no later item will be).
  virtual bool write(const google::protobuf::Message& item) = 0;
};

template <class Item>
class ReplyStream {
 public:
  explicit ReplyStream(ReplySink& sink) : sink_(sink) {}
  // Sends one item. Blocks until the transport took it (back-pressure); returns false when the
  // call is gone, after which the handler should stop and return any status. One writer at a
  // time: the stream is not for concurrent use.
  bool write(const Item& item) { return sink_.write(item); }

 private:
  ReplySink& sink_;
};

// A sink that keeps the items in memory, for calling streaming handlers directly in tests.
template <class Item>
class CollectedReplies final : public ReplySink {
 public:
  bool write(const google::protobuf::Message& item) override {
    items.push_back(static_cast<const Item&>(item));
    return true;
  }
  ReplyStream<Item> stream() { return ReplyStream<Item>(*this); }

  std::vector<Item> items;
};

}  // namespace tvk::dispatch
