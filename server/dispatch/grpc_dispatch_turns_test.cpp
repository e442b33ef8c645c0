// The turns of a connection's calls, through the HTTP/2 session in memory: the client's bytes go
// in as inputs of our choosing, the handlers run on a real blocking pool, and take their database
// connections from a real pool where what the pool hears of the client is tested.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "database/pool.h"
#include "helpers/log/log.h"
#include "helpers/runtime/blocking_pool.h"
#include "server/dispatch/borehole_service.h"
#include "server/dispatch/call_observer.h"
#include "server/dispatch/grpc_dispatch.h"
#include "server/dispatch/paced_reply.h"
#include "server/dispatch/testing/client_connection.h"
#include "server/dispatch/testing/raw_frames.h"
#include "server/grpc/framing.h"
#include "server/http2/server_session.h"
#include "tests/support/pg_cluster.h"

namespace tvk::dispatch {
namespace {

using namespace std::chrono_literals;
using http2::ServerSession;
using testing::Connection;
using testing::count_call;
using testing::h2_frame;
using testing::Heard;
using testing::kAck;
using testing::kData;
using testing::kSettings;
using testing::kWait;
using testing::open_window;
using testing::open_windows;
using testing::rst_stream;

// GetBoreholeCount handlers that wait at a gate, named by their request's filter text.
class GatedService final : public BoreholeService {
 public:
  static constexpr std::size_t kIdBytes = 1024;

  // As many boreholes of 1 KiB as the srs says, made as the client reads them, each slowly,
  // counting how many replies are being made at once.
  rpc::Status list_boreholes(CallContext&, const pb::ListBoreholesRequest& request,
                             ReplyStream<pb::Borehole>& reply) const override {
    std::vector<std::string> ids(std::stoul(request.srs()), std::string(kIdBytes, 'b'));
    return send_each(reply, std::move(ids), [this](std::string&& id, pb::Borehole& b) {
      const int now = ++making_;
      for (int most = most_making_; now > most && !most_making_.compare_exchange_weak(most, now);) {
      }
      std::this_thread::sleep_for(20us);
      --making_;
      ++made_;
      b.set_id(std::move(id));
    });
  }
  // The bytes of each borehole of those replies, as they go out.
  static std::size_t item_bytes() {
    pb::Borehole b;
    b.set_id(std::string(kIdBytes, 'b'));
    return rpc::message_prefix_size + b.ByteSizeLong();
  }
  rpc::Status get_borehole_count(CallContext&, const pb::GetBoreholeCountRequest& request,
                                 pb::GetBoreholeCountResponse& reply) const override {
    std::unique_lock lock(mu_);
    started_.push_back(request.filter_json());
    made_when_started_[request.filter_json()] = made_;
    most_running_ = std::max(most_running_, ++running_);
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_ || request.filter_json().starts_with("free"); });
    --running_;
    changed_.notify_all();
    reply.set_count(1);
    return rpc::Status::OK;
  }
  int most_making() const { return most_making_; }
  // Boreholes made so far, by all replies.
  int made() const { return made_; }
  // How many had been made when the handler named `name` started.
  int made_when_started(const std::string& name) const {
    std::lock_guard lock(mu_);
    return made_when_started_.at(name);
  }

  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits until `done` holds of the names started so far, in their order.
  bool wait_started(const std::function<bool(const std::vector<std::string>&)>& done) const {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kWait, [&] { return done(started_); });
  }
  std::vector<std::string> started() const {
    std::lock_guard lock(mu_);
    return started_;
  }
  int most_running() const {
    std::lock_guard lock(mu_);
    return most_running_;
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  mutable std::vector<std::string> started_;
  mutable std::map<std::string, int> made_when_started_;
  mutable int running_ = 0;
  mutable int most_running_ = 0;
  bool open_ = false;
  mutable std::atomic<int> making_{0};
  mutable std::atomic<int> most_making_{0};
  mutable std::atomic<int> made_{0};
};

class Turns : public ::testing::Test {
 protected:
  static constexpr std::size_t kTurns = 3;
  static constexpr std::size_t kMaxWaiting = 12;

  void TearDown() override {
    service->open();
    pool.wait_idle();
    two_threads.wait_idle();
  }

  // On a connection of one turn: a reply past its stream's window, paused with its handler
  // returned, and a call that took the turn then, held at the gate. Returns the boreholes the
  // reply made.
  int pause_a_reply(Connection& c) {
    pb::ListBoreholesRequest request;
    request.set_srs(std::to_string(kPausedReplyItems));
    c.input(open_window(0) + testing::call_frames(1, "ListBoreholes", request));
    c.input(count_call(3, "held"));
    // The turn is free for it once the reply's handler has returned.
    EXPECT_TRUE(c.pump_until([&] { return service->started().size() == 1; }));
    return service->made();
  }
  static constexpr int kPausedReplyItems = 3000;  // 3 MiB: it pauses several times

  // On a connection of one turn: a call that holds it, the socket then taking nothing, and calls
  // 3 and 5 waiting behind it; then the turn frees.
  void wait_behind_a_socket_that_takes_nothing(Connection& c, const std::string& first, const std::string& second) {
    c.input(count_call(1, "held"));
    ASSERT_TRUE(service->wait_started([](const auto& s) { return s.size() == 1; }));
    c.socket_takes(false);
    c.input(count_call(3, first) + count_call(5, second));
    service->open();
    pool.wait_idle();
  }

  std::shared_ptr<GatedService> service = std::make_shared<GatedService>();
  runtime::BlockingPool pool{32};
  runtime::BlockingPool two_threads{2};  // for the handler held at the gate and one more
  GrpcDispatch dispatch{service, pool, nullptr, StreamLimits{}, TurnLimits{kTurns, kTurns + kMaxWaiting}};
};

TEST_F(Turns, RequestsResetInTheSameInputStartNoHandlerAndTakeNoThread) {
  {
    Connection c(dispatch);
    std::string input;
    for (std::uint32_t i = 0; i < 100; ++i) {
      const std::uint32_t id = 1 + 2 * i;
      input += count_call(id, "free") + rst_stream(id);
    }
    c.input(input);
    c.pump(200ms);  // what a handler would post back has time to
    EXPECT_EQ(c.session().open_streams(), 0u);
    EXPECT_FALSE(c.heard.goaway);
    EXPECT_TRUE(c.heard.reset.empty());  // each gave its place back: none was refused
  }
  EXPECT_TRUE(service->started().empty());
  EXPECT_EQ(pool.thread_count(), 0u);
}

TEST_F(Turns, AHandlerWhoseReplyWaitsForTheClientGivesItsTurnBackWhenItReturns) {
  GrpcDispatch single{service, pool, nullptr, StreamLimits{}, TurnLimits{1, 5}};
  Connection c(single);
  // Beyond its stream's window, which the client never opens further, while the connection's
  // window is wide open for other streams.
  pb::ListBoreholesRequest unread;
  unread.set_srs("2000");
  c.input(open_window(0) + testing::call_frames(1, "ListBoreholes", unread));
  c.pump(100ms);
  c.input(count_call(3, "free"));
  EXPECT_TRUE(c.pump_until([&] { return c.heard.ended.contains(3); }));
  EXPECT_FALSE(c.heard.ended.contains(1));
}

TEST_F(Turns, ACallResetWhileItWaitsForAThreadGivesItsTurnBack) {
  runtime::BlockingPool one_thread{1};
  GrpcDispatch single{service, one_thread, nullptr, StreamLimits{}, TurnLimits{1, 5}};
  Connection holder(single);
  holder.input(count_call(1, "held"));
  ASSERT_TRUE(service->wait_started([](const auto& s) { return s.size() == 1; }));
  // Its turn taken, it waits for the one thread; reset, it finds itself ended when it gets there.
  Connection c(single);
  c.input(count_call(1, "reset"));
  c.input(rst_stream(1));
  c.input(count_call(3, "runs"));
  service->open();
  EXPECT_TRUE(c.pump_until([&] { return c.heard.ended.contains(3); }));
  EXPECT_EQ(service->started(), (std::vector<std::string>{"held", "runs"}));
  one_thread.wait_idle();
}

TEST_F(Turns, AConnectionRunsAtMostItsTurnsAndAnotherConnectionIsNotQueuedBehindIt) {
  Connection greedy(dispatch);
  std::string input;
  for (std::uint32_t i = 0; i < kMaxWaiting; ++i) input += count_call(1 + 2 * i, "held " + std::to_string(i));
  greedy.input(input);
  ASSERT_TRUE(service->wait_started([](const auto& s) { return s.size() == kTurns; }));
  greedy.pump(100ms);
  const auto first = service->started();
  EXPECT_EQ(std::set<std::string>(first.begin(), first.end()), (std::set<std::string>{"held 0", "held 1", "held 2"}));
  EXPECT_EQ(pool.thread_count(), kTurns);  // the rest wait in their connection, not for a thread

  // The other connection's call starts at once and is answered while the first one's wait.
  Connection other(dispatch);
  other.input(count_call(1, "free"));
  ASSERT_TRUE(other.pump_until([&] { return other.heard.ended.contains(1); }));
  EXPECT_EQ(service->started().size(), kTurns + 1);

  // As handlers finish, the waiting calls start, never more at a time.
  service->open();
  ASSERT_TRUE(greedy.pump_until([&] { return greedy.heard.ended.size() == kMaxWaiting; }));
  EXPECT_EQ(service->started().size(), kMaxWaiting + 1);
  EXPECT_EQ(service->most_running(), static_cast<int>(kTurns) + 1);  // the first connection's, and the other's
}

TEST_F(Turns, ACallResetOrPastItsDeadlineWhileItWaitsNeverRuns) {
  Connection c(dispatch);
  std::string input;
  for (std::uint32_t i = 0; i < kTurns; ++i) input += count_call(1 + 2 * i, "held");
  c.input(input);
  ASSERT_TRUE(service->wait_started([](const auto& s) { return s.size() == kTurns; }));

  // Behind them: one to be reset, one with a deadline, one that runs.
  c.input(count_call(101, "reset") + count_call(103, "deadline", "100m") + count_call(105, "runs"));
  c.pump(100ms);  // time enough for a thread to take them, were they not waiting for a turn
  c.input(rst_stream(101));
  c.expire_deadlines();
  EXPECT_TRUE(c.heard.ended.contains(103));  // answered "Timeout expired" while it waited

  service->open();
  ASSERT_TRUE(c.pump_until([&] { return c.heard.ended.contains(105); }));
  c.pump(100ms);
  const auto started = service->started();
  EXPECT_EQ(std::count(started.begin(), started.end(), "reset"), 0);
  EXPECT_EQ(std::count(started.begin(), started.end(), "deadline"), 0);
  EXPECT_EQ(std::count(started.begin(), started.end(), "runs"), 1);
}

TEST_F(Turns, AConnectionWhoseSocketTakesNothingStartsNoneOfItsWaitingCallsUntilItTakesSome) {
  GrpcDispatch single{service, pool, nullptr, StreamLimits{}, TurnLimits{1, 8}};
  Connection c(single);
  wait_behind_a_socket_that_takes_nothing(c, "next 1", "next 2");
  c.pump(200ms);
  EXPECT_EQ(service->started(), (std::vector<std::string>{"held"}));

  // The socket takes some: the calls start at once, in their order.
  c.socket_takes(true);
  c.pump();
  ASSERT_TRUE(c.pump_until([&] { return c.heard.ended.contains(3) && c.heard.ended.contains(5); }));
  EXPECT_EQ(service->started(), (std::vector<std::string>{"held", "next 1", "next 2"}));
}

TEST_F(Turns, AConnectionWhoseWindowIsUsedUpStartsNoneOfItsWaitingCallsUntilItsWindowUpdateAloneOpensIt) {
  GrpcDispatch single{service, pool, nullptr, StreamLimits{}, TurnLimits{1, 8}};
  Connection c(single);
  // A reply past the connection's first window of 65,535 bytes; its handler returns at once.
  pb::ListBoreholesRequest request;
  request.set_srs("100");
  c.input(testing::call_frames(1, "ListBoreholes", request));
  ASSERT_TRUE(c.pump_until([&] { return c.heard.data[1] == 65'535; }));
  pool.wait_idle();
  c.pump();  // the turn is given back
  // Nothing waits in the socket from here on: the connection never looks at it, and only the
  // session's own count of the window tells when the client opens it.
  c.looks_at_socket(false);

  c.input(count_call(3, "next"));
  c.pump(200ms);
  EXPECT_TRUE(service->started().empty());
  // The window the client opens for one stream alone lets nothing start.
  c.input(open_window(1));
  c.pump(100ms);
  EXPECT_TRUE(service->started().empty());
  // Its WINDOW_UPDATE for the connection does, at once.
  c.input(open_window(0));
  ASSERT_TRUE(service->wait_started([](const auto& s) { return s == std::vector<std::string>{"next"}; }));
  service->open();
  EXPECT_TRUE(c.pump_until([&] { return c.heard.ended.contains(1) && c.heard.ended.contains(3); }));
}

// A client that takes what it is sent keeps its calls going one after another: the replies' bytes
// waiting for a moment in its socket or windows hold nothing up.
TEST_F(Turns, WithEveryWindowOpenAndTheSocketDrainingNoCallWaits) {
  GrpcDispatch single{service, pool, nullptr, StreamLimits{}, TurnLimits{1, 8}};
  Connection c(single);
  c.input(open_windows());
  pb::ListBoreholesRequest request;
  request.set_srs("100");
  for (std::uint32_t i = 0; i < 5; ++i) {
    const std::uint32_t list = 1 + 4 * i, count = list + 2;
    c.input(testing::call_frames(list, "ListBoreholes", request) + count_call(count, "free " + std::to_string(i)));
    ASSERT_TRUE(c.pump_until([&] { return c.heard.ended.contains(list) && c.heard.ended.contains(count); }));
  }
  EXPECT_EQ(service->started().size(), 5u);
}

TEST_F(Turns, PastTheWaitingBoundNewStreamsAreRefusedAndTheConnectionGoesOn) {
  Connection c(dispatch);
  std::string input;
  std::uint32_t id = 1;
  // The turns, then as many waiting as may, then two more.
  for (std::size_t i = 0; i < kTurns; ++i, id += 2) input += count_call(id, "held");
  c.input(input);
  ASSERT_TRUE(service->wait_started([](const auto& s) { return s.size() == kTurns; }));
  input.clear();
  for (std::size_t i = 0; i < kMaxWaiting + 2; ++i, id += 2) input += count_call(id, "waits");
  c.input(input);

  const std::uint32_t first_refused = 1 + 2 * (kTurns + kMaxWaiting);
  EXPECT_EQ(c.heard.reset, (std::map<std::uint32_t, std::uint32_t>{{first_refused, 0x7}, {first_refused + 2, 0x7}}));
  EXPECT_FALSE(c.heard.goaway);

  // Every call that was taken is answered, and the connection takes new ones.
  service->open();
  ASSERT_TRUE(c.pump_until([&] { return c.heard.ended.size() == kTurns + kMaxWaiting; }));
  c.input(count_call(id, "free"));
  ASSERT_TRUE(c.pump_until([&] { return c.heard.ended.contains(id); }));
  EXPECT_EQ(c.heard.reset.size(), 2u);
}

TEST_F(Turns, AStreamAnsweredBeforeItsRequestEndedIsClosedAndCountsNoMore) {
  Connection c(dispatch);
  std::uint32_t id = 1;
  // Far more in all than the connection may have open, in inputs within its bound: an unknown
  // method, a compressed request, a request message larger than the limit, each never ended by
  // the client. Each is closed once its answer has gone out.
  for (int i = 0; i < 100; ++i, id += 6) {
    c.input(testing::call_headers(id, "NoSuchMethod") +
            testing::call_headers(id + 2, "GetBoreholeCount", {{"grpc-encoding", "gzip"}}) +
            testing::call_headers(id + 4, "GetBoreholeCount") +
            h2_frame(kData, 0, id + 4, std::string("\0\x7f\0\0\0", 5)));
  }
  EXPECT_EQ(c.heard.ended.size(), 300u);
  EXPECT_EQ(c.heard.reset.size(), 300u);
  for (const auto& [stream, code] : c.heard.reset) EXPECT_EQ(code, 0u) << "stream " << stream;  // NO_ERROR
  EXPECT_EQ(c.session().open_streams(), 0u);
  EXPECT_FALSE(c.heard.goaway);

  // A deadline that passes while the request still arrives answers it, and closes it as well.
  c.input(testing::call_headers(id, "GetBoreholeCount", {{"grpc-timeout", "1m"}}));
  c.expire_deadlines();
  EXPECT_TRUE(c.heard.ended.contains(id));
  EXPECT_EQ(c.heard.reset.at(id), 0u);
  EXPECT_EQ(c.session().open_streams(), 0u);
  EXPECT_TRUE(service->started().empty());
}

TEST_F(Turns, EveryOpenStreamCountsWhateverItDoesAndOnlyNewOnesBeyondTheBoundAreRefused) {
  Connection c(dispatch);
  std::uint32_t id = 1;
  // The connection's window wide open: only the streams' own hold their replies back.
  std::string input = open_window(0);
  // Replies the client never reads, past the stream's window: their handlers have returned.
  pb::ListBoreholesRequest unread;
  unread.set_srs("2000");
  for (int i = 0; i < 4; ++i, id += 2) input += testing::call_frames(id, "ListBoreholes", unread);
  // Requests still arriving, handlers held at the gate, and calls waiting for a turn.
  for (int i = 0; i < 4; ++i, id += 2) input += testing::call_headers(id, "GetBoreholeCount");
  for (std::size_t i = 0; i < kTurns + kMaxWaiting - 8; ++i, id += 2) input += count_call(id, "held");
  c.input(input);
  ASSERT_TRUE(c.pump_until([&] { return service->started().size() == kTurns; }));
  EXPECT_TRUE(c.heard.reset.empty());
  // The connection is full: a new stream is refused, of whatever kind.
  c.input(count_call(id, "free") + testing::call_headers(id + 2, "NoSuchMethod"));
  EXPECT_EQ(c.heard.reset, (std::map<std::uint32_t, std::uint32_t>{{id, 0x7}, {id + 2, 0x7}}));
  // A stream that closes gives its place back.
  c.input(rst_stream(1));
  c.input(count_call(id + 4, "free"));
  EXPECT_FALSE(c.heard.reset.contains(id + 4));
  service->open();
  EXPECT_TRUE(c.pump_until([&] { return c.heard.ended.contains(id + 4); }));
}

TEST_F(Turns, PausedRepliesGoOnInTheirConnectionsTurnsOnly) {
  Connection c(dispatch);
  std::string input = open_windows();
  pb::ListBoreholesRequest request;
  request.set_srs("3000");  // 3 MiB a reply: it pauses several times
  constexpr std::uint32_t kReplies = 4 * kTurns;
  for (std::uint32_t i = 0; i < kReplies; ++i) input += testing::call_frames(1 + 2 * i, "ListBoreholes", request);
  c.input(input);
  ASSERT_TRUE(c.pump_until([&] { return c.heard.ended.size() == kReplies; }));
  EXPECT_TRUE(c.heard.reset.empty());
  EXPECT_GT(service->most_making(), 1);
  EXPECT_LE(service->most_making(), static_cast<int>(kTurns));
}

// Limits under which every byte in use is past the memory bound.
// A stream counts as held back by its client once two looks found it so.
StreamLimits past_the_bound(std::chrono::milliseconds looks_apart = 100ms) {
  StreamLimits tight;
  tight.memory_limit = 1;
  tight.sweep_interval = looks_apart;
  return tight;
}

TEST_F(Turns, NearTheMemoryBoundOnlyTheStreamsTheirClientHoldsBackAreReset) {
  GrpcDispatch near_bound{service, pool, nullptr, past_the_bound(), TurnLimits{1, 8}};
  Connection c(near_bound);
  // The one turn held at the gate, a call waiting for it, and a request its client never ends:
  // the first two wait for the server, the last for its client.
  c.input(count_call(1, "held"));
  ASSERT_TRUE(service->wait_started([](const auto& s) { return s.size() == 1; }));
  c.input(count_call(3, "waits") + testing::call_headers(5, "GetBoreholeCount"));
  ASSERT_TRUE(c.pump_until([&] { return c.heard.reset.contains(5); }));
  EXPECT_EQ(c.heard.reset.at(5), 0x8u);  // CANCEL
  c.pump(300ms);
  EXPECT_EQ(c.heard.reset.size(), 1u);
  service->open();
  EXPECT_TRUE(c.pump_until([&] { return c.heard.ended.contains(1) && c.heard.ended.contains(3); }));
}

// The time the server takes to read an input is its own: a request that ends in the input that
// brought its head is never its client's to answer for, however long the reading takes; one that
// its client leaves open is, once the input has been read.
TEST_F(Turns, NearTheMemoryBoundARequestEndedInTheInputOfItsHeadIsNotResetHoweverLongTheServerTakesToReadIt) {
  GrpcDispatch near_bound{service, pool, nullptr, past_the_bound(10ms), TurnLimits{1, 8}};
  Connection c(near_bound);
  c.pause_after_heads(100ms);  // many looks land while the session reads the input
  c.input(count_call(1, "free") + testing::call_headers(3, "GetBoreholeCount"));
  ASSERT_TRUE(c.pump_until([&] { return c.heard.reset.contains(3); }));
  EXPECT_EQ(c.heard.reset.at(3), 0x8u);  // CANCEL
  EXPECT_TRUE(c.pump_until([&] { return c.heard.ended.contains(1); }));
  EXPECT_FALSE(c.heard.reset.contains(1));
  EXPECT_EQ(service->started(), (std::vector<std::string>{"free"}));
}

// Calls that wait for a turn while their client takes nothing are its to answer for: near the
// bound they are reset, and never start.
TEST_F(Turns, NearTheMemoryBoundCallsWaitingForAClientThatTakesNothingAreResetAndNeverStart) {
  GrpcDispatch near_bound{service, pool, nullptr, past_the_bound(), TurnLimits{1, 8}};
  Connection c(near_bound);
  wait_behind_a_socket_that_takes_nothing(c, "waits 1", "waits 2");
  c.pump(500ms);
  c.socket_takes(true);
  c.pump();
  EXPECT_EQ(c.heard.reset[3], 0x8u);  // CANCEL
  EXPECT_EQ(c.heard.reset[5], 0x8u);
  EXPECT_EQ(service->started(), (std::vector<std::string>{"held"}));
}

// The number a logged event gives as its field `name`.
std::optional<std::uint64_t> number_field(const log::CapturedEvent& e, std::string_view name) {
  for (const auto& f : e.fields)
    if (f.name == name && std::holds_alternative<std::uint64_t>(f.value)) return std::get<std::uint64_t>(f.value);
  return std::nullopt;
}

// Every window open: a stream whose connection's socket takes nothing of what it was given is
// held back by its client all the same, and reset near the bound; one whose socket takes all it is
// given never is.
TEST_F(Turns, NearTheMemoryBoundAStreamWhoseSocketTakesNothingIsResetAndOneWhoseSocketDrainsIsNot) {
  GrpcDispatch near_bound{service, pool, nullptr, past_the_bound(), TurnLimits{1, 8}};
  Connection unread(near_bound), read(near_bound);
  pb::ListBoreholesRequest request;
  request.set_srs(std::to_string(kPausedReplyItems));
  unread.socket_takes(false);
  for (Connection* c : {&unread, &read}) c->input(open_windows() + testing::call_frames(1, "ListBoreholes", request));
  EXPECT_TRUE(read.pump_until([&] { return read.heard.ended.contains(1); }));
  EXPECT_EQ(read.heard.data.at(1), kPausedReplyItems * GatedService::item_bytes());
  EXPECT_TRUE(read.heard.reset.empty());
  // Reset while its socket took nothing: the RST_STREAM waits in the socket with the rest.
  unread.pump(500ms);
  unread.socket_takes(true);
  unread.pump();
  EXPECT_EQ(unread.heard.reset, (std::map<std::uint32_t, std::uint32_t>{{1, 0x8}}));  // CANCEL
  EXPECT_FALSE(unread.heard.ended.contains(1));
}

TEST_F(Turns, NearTheMemoryBoundAResetStreamHoldsWhatArrivedOfItsRequest) {
  log::ScopedCapture capture;
  GrpcDispatch near_bound{service, pool, nullptr, past_the_bound(), TurnLimits{1, 8}};
  Connection c(near_bound);
  // A message that claims 4 MiB, of which 1 MiB arrives (what the stream's window lets a client
  // send once it has acknowledged the server's settings) and the rest never does.
  constexpr std::size_t kArrived = 1 << 20;
  std::string body(rpc::message_prefix_size, '\0');
  rpc::write_message_prefix(body.data(), max_request_message_size);
  body.resize(kArrived, 'r');
  std::string input = h2_frame(kSettings, kAck, 0, "") + testing::call_headers(1, "GetBoreholeCount");
  for (std::size_t at = 0; at < body.size(); at += 16'384) input += h2_frame(kData, 0, 1, body.substr(at, 16'384));
  c.input(input);
  ASSERT_TRUE(c.pump_until([&] { return c.heard.reset.contains(1); }));

  std::optional<std::uint64_t> held;
  for (const auto& e : capture.events_of(serving_log_target)) {
    if (e.message.starts_with("resetting a stream whose client") && number_field(e, "stream") == 1u)
      held = number_field(e, "held_bytes");
  }
  ASSERT_TRUE(held);
  EXPECT_GE(*held, kArrived - rpc::message_prefix_size);
  EXPECT_LE(*held, kArrived + 64 * 1024);  // besides, only the call's own state
}

// GetBoreholeCount handlers that take a database connection once let go, and keep it until they
// return.
class PoolTakingService final : public BoreholeService {
 public:
  explicit PoolTakingService(std::shared_ptr<db::ConnectionPool> db) : db_(std::move(db)) {}

  rpc::Status get_borehole_count(CallContext&, const pb::GetBoreholeCountRequest&,
                                 pb::GetBoreholeCountResponse& reply) const override {
    {
      std::unique_lock lock(mu_);
      started_ = true;
      changed_.notify_all();
      changed_.wait_for(lock, kWait, [&] { return let_go_; });
    }
    auto taken = db_->get_pooled_connection();
    taken_ = taken.has_value();
    if (!taken) return rpc::Status(rpc::StatusCode::INTERNAL, taken.error().message);
    reply.set_count(1);
    return rpc::Status::OK;
  }

  bool wait_started() const {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kWait, [&] { return started_; });
  }
  void let_go() {
    std::lock_guard lock(mu_);
    let_go_ = true;
    changed_.notify_all();
  }
  bool taken() const { return taken_; }

 private:
  const std::shared_ptr<db::ConnectionPool> db_;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  mutable bool started_ = false;
  bool let_go_ = false;
  mutable std::atomic<bool> taken_{false};
};

// The pool hears of the client's holding back from the call that waits in it: a client that takes
// nothing has the database do no work for it, though its call already runs.
TEST_F(Turns, ARunningCallWhoseClientHoldsBackTakesNoDatabaseConnectionUntilItsClientTakesAgain) {
  db::PoolSettings settings;
  settings.url = tvk::testing::shared_pg_cluster().url();
  settings.reuse_check = db::ReuseCheck::StateOnly;
  const auto database = db::ConnectionPool::create(settings);  // one connection
  const auto taker = std::make_shared<PoolTakingService>(database);
  GrpcDispatch with_pool{taker, pool, nullptr, StreamLimits{}, TurnLimits{1, 8}};
  Connection c(with_pool);
  c.input(count_call(1, "takes"));
  ASSERT_TRUE(taker->wait_started());
  c.socket_takes(false);
  c.pump();  // the connection finds its socket taking nothing

  // The one slot is free, yet the call waits in the pool's queue (were the hold not heard there, it
  // would take the slot at once).
  taker->let_go();
  ASSERT_TRUE(c.pump_until([&] { return database->status().waiting == 1 || taker->taken(); }));
  c.pump(100ms);
  EXPECT_FALSE(taker->taken());
  EXPECT_EQ(database->status().connections, 0u);

  c.socket_takes(true);
  c.pump();
  EXPECT_TRUE(c.pump_until([&] { return c.heard.ended.contains(1); }));
  EXPECT_TRUE(taker->taken());
  EXPECT_EQ(database->status().waiting, 0u);
  EXPECT_EQ(database->status().connections, 1u);
}

TEST_F(Turns, APausedReplyWhoseWindowOpensMakesNothingMoreUntilItGetsATurn) {
  GrpcDispatch single{service, two_threads, nullptr, StreamLimits{}, TurnLimits{1, 5}};
  Connection c(single);
  const int made = pause_a_reply(c);
  const std::size_t made_bytes = made * GatedService::item_bytes();
  c.input(open_window(1));
  ASSERT_TRUE(c.pump_until([&] { return c.heard.data[1] >= made_bytes; }));  // what it had made went out

  // A call of another connection, on the one thread the held handler leaves: it runs after what
  // the pool was given before it, so by its answer a continuation given to the pool without a
  // turn would have made its boreholes.
  Connection other(single);
  other.input(count_call(1, "free"));
  ASSERT_TRUE(other.pump_until([&] { return other.heard.ended.contains(1); }));
  c.pump();
  EXPECT_EQ(service->made(), made);  // nothing more made, nor sent, while the turn is held
  EXPECT_EQ(c.heard.data[1], made_bytes);

  service->open();
  EXPECT_TRUE(c.pump_until([&] { return c.heard.ended.contains(1) && c.heard.ended.contains(3); }));
  EXPECT_EQ(service->made(), kPausedReplyItems);
}

TEST_F(Turns, ADrainedReplyGoesOnAfterTheCallsThatWaitedForATurnBeforeIt) {
  GrpcDispatch single{service, pool, nullptr, StreamLimits{}, TurnLimits{1, 5}};
  Connection c(single);
  const int made = pause_a_reply(c);
  c.input(count_call(5, "free 1") + count_call(7, "free 2"));
  c.input(open_window(1));
  // Drained: its continuation waits for the turn behind them.
  ASSERT_TRUE(c.pump_until([&] { return c.heard.data[1] >= made * GatedService::item_bytes(); }));

  service->open();
  ASSERT_TRUE(c.pump_until([&] { return c.heard.ended.size() == 4; }));
  EXPECT_EQ(service->made_when_started("free 1"), made);
  EXPECT_EQ(service->made_when_started("free 2"), made);
  EXPECT_EQ(service->made(), kPausedReplyItems);
}

}  // namespace
}  // namespace tvk::dispatch
