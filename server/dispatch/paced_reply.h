#pragma once
// Replies made as the client reads them. A handler that has its result whole hands it over with a
// function that fills the next message; the messages are encoded while at most
// max_unsent_reply_bytes wait for the transport, and once that much waits, the rest stays as the
// handler's items until the transport has taken half of it. Making the rest then goes on on the
// blocking pool: no thread waits for the client. A reply that fits is sent before the handler
// returns, as a direct write loop would.

#include <concepts>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/cancellation.h"
#include "core/memory_size.h"
#include "helpers/log/log.h"
#include "server/dispatch/reply_stream.h"

namespace tvk::dispatch {

// `next(Item&)` fills the next message and returns nothing, or returns the status that ends the
// reply (OK after the last item). What it still holds counts towards the memory that replies hold,
// and is what a reset frees: it says so with held_bytes(), its items as they lie in memory (a
// record takes several times the bytes of its message), kept up to date as they are made so that
// asking at each pause costs nothing. One without held_bytes() holds nothing but its message.
template <class Next, class Item>
concept ItemMaker = requires(Next& next, Item& item) {
  { next(item) } -> std::same_as<std::optional<rpc::Status>>;
};

namespace paced_detail {

template <class Next>
std::size_t held_by(const Next& next) {
  if constexpr (requires { next.held_bytes(); }) {
    return next.held_bytes();
  } else {
    return 0;
  }
}

template <class Item, class Next>
class PacedReply : public std::enable_shared_from_this<PacedReply<Item, Next>> {
 public:
  PacedReply(ReplySink& sink, Next next)
      : sink_(sink), next_(std::move(next)), cancel_(current_cancel_flag()), span_(log::Span::current()) {}

  // Writes items until the reply ends (its status), the call is gone (CANCELLED), or enough waits
  // for the transport (nothing).
  std::optional<rpc::Status> pump() {
    for (;;) {
      if (cancel_.stop_requested()) return rpc::Status(rpc::StatusCode::CANCELLED, "");
      if (sink_.unsent() >= max_unsent_reply_bytes) {
        sink_.note_held(held_by(next_));
        return std::nullopt;
      }
      if (auto end = next_(item_)) {
        sink_.note_held(0);
        return end;
      }
      if (!sink_.write(item_)) return rpc::Status(rpc::StatusCode::CANCELLED, "");
    }
  }

  // From the handler, after a pump that paused: the rest is made on the blocking pool.
  void continue_later() {
    completion_.emplace(sink_.defer_completion());
    wait_for_transport();
  }

 private:
  void wait_for_transport() {
    auto self = this->shared_from_this();
    // False: the transport has taken enough already, or the call is gone; either way go on now.
    if (!sink_.resume_when_unsent_at_most(max_unsent_reply_bytes / 2, [self] { self->resume(); })) resume();
  }

  // On a blocking-pool thread.
  void resume() {
    CancellationScope scope(cancel_);
    auto entered = span_.enter();
    if (auto end = pump()) {
      completion_->finish(std::move(*end));
      return;
    }
    wait_for_transport();
  }

  ReplySink& sink_;
  Next next_;
  CancelFlag cancel_;
  log::Span span_;
  Item item_;
  std::optional<ReplyCompletion> completion_;  // once the handler has returned
};

}  // namespace paced_detail

// Sends the items that `next` makes, paced by the client. The status is the reply's own when it
// was sent whole before the return; otherwise the call ends later and the status is not used.
template <class Item, ItemMaker<Item> Next>
rpc::Status send_paced(ReplyStream<Item>& reply, Next next) {
  auto paced = std::make_shared<paced_detail::PacedReply<Item, Next>>(reply.sink(), std::move(next));
  if (auto end = paced->pump()) return *end;
  paced->continue_later();
  return rpc::Status::OK;
}

// Sends one message per record, filled by `fill(Record&&, Item&)`, then ends with OK. What the
// fill leaves of a record is freed once its message is made, so a paused reply holds only the
// records still to send.
template <class Item, class Record, class Fill>
rpc::Status send_each(ReplyStream<Item>& reply, std::vector<Record> records, Fill fill) {
  struct Each {
    HeldRecords<Record> records;
    Fill fill;
    std::optional<rpc::Status> operator()(Item& item) {
      if (records.empty()) return rpc::Status::OK;
      fill(records.take(), item);
      return std::nullopt;
    }
    std::size_t held_bytes() const { return records.held_bytes(); }
  };
  return send_paced(reply, Each{HeldRecords<Record>(std::move(records)), std::move(fill)});
}

}  // namespace tvk::dispatch
