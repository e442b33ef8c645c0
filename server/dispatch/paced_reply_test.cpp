/*
 * Drives paced replies on one thread through a fake transport that holds everything until drained.
 * A send runs until its reply ends or the unsent bound is reached; each drain then empties the
 * transport and runs the stored continuation, which sends up to the bound again or finishes. The
 * tests follow the ids sent, the bytes reported as held and the final status, for replies that
 * fit, replies that pause and calls that end early.
 */
#include "server/dispatch/paced_reply.h"

#include <gtest/gtest.h>

#include <stop_token>
#include <string>
#include <vector>

#include "core/memory_size.h"
#include "tvk_borehole.pb.h"

namespace tvk::dispatch {
namespace {

using rpc::Status;
using rpc::StatusCode;
using Item = tvk_borehole::ListBoreholesByFilterResponse;

// A transport that takes nothing until the test drains it.
class HeldSink final : public ReplySink {
 public:
  bool write(const google::protobuf::Message& item) override {
    if (gone) return false;
    ids.push_back(static_cast<const Item&>(item).borehole_id());
    unsent_ += item.ByteSizeLong();
    written_ += item.ByteSizeLong();
    return true;
  }
  std::uint64_t written() const override { return written_; }
  std::size_t unsent() const override { return unsent_; }
  bool resume_when_unsent_at_most(std::size_t mark, runtime::Task resume) override {
    // False means nothing was stored, and the reply then goes on by itself at once. After a pause
    // the unsent bytes are above the mark, so the task is kept.
    if (unsent_ <= mark) return false;
    resume_ = std::move(resume);
    return true;
  }
  void note_held(std::size_t bytes) override { held = bytes; }
  ReplyCompletion defer_completion() override {
    deferred = true;
    // The callback refers to this sink, so the sink must outlive the deferred reply.
    return ReplyCompletion([this](Status s) { end = std::move(s); });
  }

  // The client takes everything; the producer goes on where the pool would run it.
  bool drain() {
    unsent_ = 0;
    if (!resume_) return false;
    // Taken out before it runs, because the task may pause again and store its successor in
    // resume_. Clearing the member after the call would lose that successor and end the reply
    // early.
    auto task = std::move(resume_);
    resume_ = runtime::Task();
    task();
    return true;
  }

  std::vector<std::string> ids;
  bool gone = false;
  bool deferred = false;
  // Set only through a deferred completion; a reply sent whole returns its status from the send
  // instead.
  std::optional<Status> end;
  std::size_t held = 0;

 private:
  std::size_t unsent_ = 0;
  std::uint64_t written_ = 0;
  runtime::Task resume_;
};

// Zero-padded ids of equal length, so that every message encodes to the same size: numbered(2, 3)
// gives "000" and "001". The width must be at least the digits of n - 1, or the subtraction wraps
// around.
std::vector<std::string> numbered(std::size_t n, std::size_t width) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) {
    std::string id = std::to_string(i);
    out.push_back(std::string(width - id.size(), '0') + id);
  }
  return out;
}

Status send_ids(ReplySink& sink, std::vector<std::string> ids) {
  // May go out of scope while the reply is paused, as the paced reply keeps a reference to the
  // sink, not to this stream.
  ReplyStream<Item> reply(sink);
  return send_each(reply, std::move(ids),
                   [](std::string&& id, Item& item) { *item.mutable_borehole_id() = std::move(id); });
}

TEST(PacedReply, AReplyThatFitsIsSentBeforeTheHandlerReturns) {
  HeldSink sink;
  EXPECT_EQ(send_ids(sink, numbered(100, 1000)), Status::OK);
  EXPECT_EQ(sink.ids, numbered(100, 1000));
  EXPECT_FALSE(sink.deferred);
}

TEST(PacedReply, ALargeReplyWaitsAsItemsAtTheBoundAndGoesOnAsTheClientReads) {
  HeldSink sink;
  const auto all = numbered(2000, 1000);  // about 2 MB encoded
  send_ids(sink, all);
  ASSERT_TRUE(sink.deferred);
  // Encoded and unsent: at most the bound and one item more.
  EXPECT_GE(sink.ids.size() * 1003, max_unsent_reply_bytes);
  // One message takes 1003 bytes: a tag byte, two length bytes and the 1000 characters. The bound
  // is checked before an item is made, so the last one can overshoot it by less than its own size.
  EXPECT_LE(sink.ids.size() * 1003, max_unsent_reply_bytes + 1003);
  int rounds = 0;
  while (sink.drain()) ++rounds;
  EXPECT_GE(rounds, 4);
  EXPECT_EQ(sink.ids, all);
  EXPECT_EQ(sink.end, Status::OK);
  EXPECT_EQ(sink.held, 0u);
}

// A record that holds far more in memory than its message carries.
struct Sample {
  std::string id;
  std::vector<double> values;  // not sent
};
std::size_t heap_bytes(const Sample& s) { return heap_bytes_of(s.id, s.values); }

TEST(PacedReply, APausedReplyHoldsTheRecordsStillToSendAtTheirSizeInMemory) {
  std::vector<Sample> samples;
  // Makes room for 2100 records up front, so the 2000 insertions never reallocate and held_after
  // can count the 100 unused slots too.
  samples.reserve(2100);
  for (const auto& id : numbered(2000, 1000)) samples.push_back({id, std::vector<double>(500)});
  // Counted from the records as they lie, before they are handed over: their storage stays until
  // the last is sent, what each owns goes with it.
  std::vector<std::size_t> owned;
  // The 1 is the string's terminator. The 500 doubles alone are 4000 bytes, about four times the
  // encoded message, so counting encoded bytes instead would fail the test.
  for (const auto& s : samples) owned.push_back(s.id.capacity() + 1 + s.values.capacity() * sizeof(double));
  auto held_after = [&](std::size_t sent) {
    std::size_t bytes = 2100 * sizeof(Sample);
    for (std::size_t i = sent; i < owned.size(); ++i) bytes += owned[i];
    return bytes;
  };

  HeldSink sink;
  ReplyStream<Item> reply(sink);
  send_each(reply, std::move(samples), [](Sample&& s, Item& item) { *item.mutable_borehole_id() = std::move(s.id); });
  ASSERT_TRUE(sink.deferred);
  EXPECT_EQ(sink.held, held_after(sink.ids.size()));
  std::size_t before = sink.held;
  while (sink.drain()) {
    // At the end the held bytes are reported as 0, while held_after(2000) would still count the
    // vector's storage.
    if (sink.end) break;
    EXPECT_EQ(sink.held, held_after(sink.ids.size()));
    EXPECT_LT(sink.held, before);
    before = sink.held;
  }
  EXPECT_EQ(sink.ids.size(), 2000u);
  EXPECT_EQ(sink.end, Status::OK);
  EXPECT_EQ(sink.held, 0u);
}

// Ends a paused call in two ways, by its stop flag and by a transport that refuses writes, with a
// maker that would otherwise go on forever.
TEST(PacedReply, NoItemIsMadeOnceTheCallHasEnded) {
  for (const bool by_flag : {true, false}) {
    HeldSink sink;
    std::stop_source call;
    std::size_t made = 0;
    {
      // Closed before the drain, so the stop can only arrive through the flag that the paced reply
      // took when it was constructed.
      CancellationScope scope(call.get_token());
      ReplyStream<Item> reply(sink);
      send_paced(reply, [&made](Item& item) -> std::optional<Status> {
        *item.mutable_borehole_id() = std::string(1000, 'x');
        ++made;
        return std::nullopt;  // never ends by itself
      });
    }
    ASSERT_TRUE(sink.deferred);
    const std::size_t before = made;
    if (by_flag) {
      call.request_stop();
    } else {
      sink.gone = true;
    }
    sink.drain();
    // The flag is checked before an item is made, so a cancelled call makes none. A refused write
    // is noticed only after making one, hence the allowance of 1.
    EXPECT_LE(made, before + 1) << (by_flag ? "cancelled" : "gone");
    EXPECT_EQ(sink.end->error_code(), StatusCode::CANCELLED);
  }
}

}  // namespace
}  // namespace tvk::dispatch
