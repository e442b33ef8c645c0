// How a call ends, through the HTTP/2 session in memory: what its deadline leaves armed once it is
// answered, its response head has gone or its stream has closed, and what an exception that escapes
// its handler or its reply's continuation does to it, its connection and the others.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "helpers/log/log.h"
#include "helpers/runtime/blocking_pool.h"
#include "server/dispatch/borehole_service.h"
#include "server/dispatch/call_observer.h"
#include "server/dispatch/grpc_dispatch.h"
#include "server/dispatch/paced_reply.h"
#include "server/dispatch/testing/client_connection.h"
#include "server/dispatch/testing/raw_frames.h"
#include "server/grpc/framing.h"

namespace tvk::dispatch {
namespace {

using namespace std::chrono_literals;
using testing::call_headers;
using testing::Connection;
using testing::count_call;
using testing::h2_frame;
using testing::kData;
using testing::kPing;
using testing::open_window;
using testing::rst_stream;
using Extra = std::vector<std::pair<std::string, std::string>>;

// The reply items: boreholes of 1 KiB.
pb::Borehole kibibyte_borehole() {
  pb::Borehole b;
  b.set_id(std::string(1024, 'b'));
  return b;
}

// GetBoreholeCount by its filter text: "throw" raises a std::exception, "throw 42" an int, "held"
// waits until released, any other answers at once. ListBoreholes makes "N" boreholes of 1 KiB as
// the client reads them, and with "N!K" raises as it makes the K-th; "keep" keeps its call's
// context, writes kKeptItems boreholes at once, waits until released and raises.
class FailingService final : public BoreholeService {
 public:
  static constexpr std::size_t kKeptItems = 100;

  rpc::Status get_borehole_count(CallContext&, const pb::GetBoreholeCountRequest& request,
                                 pb::GetBoreholeCountResponse& reply) const override {
    if (request.filter_json() == "throw") throw std::runtime_error("the handler failed");
    if (request.filter_json() == "throw 42") throw 42;
    if (request.filter_json() == "held") {
      std::unique_lock lock(mu_);
      ++held_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
    }
    reply.set_count(1);
    return rpc::Status::OK;
  }
  rpc::Status list_boreholes(CallContext& call, const pb::ListBoreholesRequest& request,
                             ReplyStream<pb::Borehole>& reply) const override {
    const std::string& srs = request.srs();
    if (srs == "keep") {
      {
        std::lock_guard lock(mu_);
        kept_ = call;
      }
      for (std::size_t i = 0; i < kKeptItems; ++i) reply.write(kibibyte_borehole());
      std::unique_lock lock(mu_);
      changed_.wait(lock, [&] { return released_; });
      throw std::runtime_error("the handler failed after its items");
    }
    const auto bang = srs.find('!');
    const std::size_t count = std::stoul(srs.substr(0, bang));
    const std::size_t fails_at = bang == std::string::npos ? count + 1 : std::stoul(srs.substr(bang + 1));
    std::vector<std::size_t> numbers(count);
    for (std::size_t i = 0; i < count; ++i) numbers[i] = i + 1;
    return send_each(reply, std::move(numbers), [fails_at](std::size_t&& n, pb::Borehole& b) {
      if (n == fails_at) throw std::runtime_error("the reply failed");
      b = kibibyte_borehole();
    });
  }

  bool wait_held(int n) const {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, testing::kWait, [&] { return held_ >= n; });
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    changed_.notify_all();
  }
  // Whether the context that "keep" kept says its call is cancelled.
  bool kept_cancelled() const {
    std::lock_guard lock(mu_);
    return kept_ && kept_->is_cancelled();
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  mutable int held_ = 0;
  bool released_ = false;
  mutable std::optional<CallContext> kept_;
};

// The status each call ended with, in the order they ended, and the response heads given.
class EndsObserver final : public CallObserver {
 public:
  std::unique_ptr<RequestScope> call_started(const CallStart&) override { return std::make_unique<Scope>(*this); }
  std::vector<std::optional<rpc::Status>> ends() const {
    std::lock_guard lock(mu_);
    return ends_;
  }
  std::size_t heads() const {
    std::lock_guard lock(mu_);
    return heads_;
  }

 private:
  class Scope final : public RequestScope {
   public:
    explicit Scope(EndsObserver& observer) : observer_(observer) {}
    log::Span span() const override { return {}; }
    void response_head(const ResponseHead&) override {
      std::lock_guard lock(observer_.mu_);
      ++observer_.heads_;
    }
    void finished(const CallEnd& end) override {
      std::lock_guard lock(observer_.mu_);
      observer_.ends_.push_back(end.status);
    }

   private:
    EndsObserver& observer_;
  };
  mutable std::mutex mu_;
  std::vector<std::optional<rpc::Status>> ends_;
  std::size_t heads_ = 0;
};

// From here on the client's socket takes nothing: what the server says stays in its session, and
// a stream it answers stays open, as for a client that does not read.
void fill_socket(Connection& c) {
  c.socket_takes(false);
  c.input(h2_frame(kPing, 0, 0, std::string(8, '\0')));  // its ack is what waits in the socket
}

class CallEnds : public ::testing::Test {
 protected:
  void TearDown() override {
    service->release();
    pool.wait_idle();
  }

  // Whether the call on `stream` of `c` ended with `code` and `message`, as the last call to end.
  ::testing::AssertionResult ended_with(Connection& c, std::uint32_t stream, rpc::StatusCode code,
                                        const std::string& message) {
    if (!c.pump_until([&] { return c.heard.ended.contains(stream); }))
      return ::testing::AssertionFailure() << "stream " << stream << " never ended";
    c.pump();
    const auto ends = observer->ends();
    if (ends.empty() || !ends.back()) return ::testing::AssertionFailure() << "no status";
    if (ends.back()->error_code() != code || ends.back()->error_message() != message)
      return ::testing::AssertionFailure() << "ended with " << static_cast<int>(ends.back()->error_code()) << " \""
                                           << ends.back()->error_message() << "\"";
    return ::testing::AssertionSuccess();
  }

  std::shared_ptr<FailingService> service = std::make_shared<FailingService>();
  std::shared_ptr<EndsObserver> observer = std::make_shared<EndsObserver>();
  runtime::BlockingPool pool{8};
  GrpcDispatch dispatch{service, pool, observer};
};

TEST_F(CallEnds, ACallLeavesNoDeadlineArmedAndNothingAliveOnceItsStreamHasClosed) {
  const std::vector<std::pair<std::string, std::string>> hour{{"grpc-timeout", "1H"}};
  struct Case {
    const char* name;
    std::function<void(Connection&)> run;
  } cases[] = {
      {"reset right after its head",
       [&](Connection& c) {
         c.input(call_headers(1, "GetBoreholeCount", hour));
         EXPECT_EQ(c.armed_timers(), 1u);
         c.input(rst_stream(1));
       }},
      {"a call that completes",
       [&](Connection& c) {
         c.input(count_call(1, "free", "1H"));
         EXPECT_TRUE(c.pump_until([&] { return c.heard.ended.contains(1); }));
       }},
      {"a method that does not exist",
       [&](Connection& c) {
         c.input(call_headers(1, "NoSuchMethod", hour));
         EXPECT_TRUE(c.heard.ended.contains(1));
       }},
      {"a request refused at its head",
       [&](Connection& c) {
         auto gzip = hour;
         gzip.emplace_back("grpc-encoding", "gzip");
         c.input(call_headers(1, "GetBoreholeCount", gzip));
         EXPECT_TRUE(c.heard.ended.contains(1));
       }},
      {"a connection that ends with a handler running",
       [&](Connection& c) {
         c.input(count_call(1, "held", "1H"));
         ASSERT_TRUE(service->wait_held(1));
         EXPECT_EQ(c.end(), 0u);
         service->release();
       }},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    Connection c(dispatch);
    test.run(c);
    pool.wait_idle();
    EXPECT_EQ(c.armed_timers(), 0u);
    EXPECT_EQ(c.live_calls(), 0u);
  }
}

// A stream stays open after its answer while its client keeps its side open or its socket is full,
// and after its response head while its reply goes on: the deadline must have gone before its close.
TEST_F(CallEnds, ACallWhoseStreamStaysOpenHoldsNoDeadlineOnceAnsweredOrPastItsHead) {
  const auto count_head = [](Extra extra) {
    extra.insert(extra.begin(), {"grpc-timeout", "1H"});
    return call_headers(1, "GetBoreholeCount", extra);
  };
  pb::ListBoreholesRequest paused;
  paused.set_srs("3000");
  const struct {
    const char* name;
    std::string input;  // leaves stream 1 open
    bool socket_full;   // else the client takes all until its stream's window is used up
    bool answered;      // its response head has been given
  } cases[] = {
      {"a request still arriving, as a control", count_head({}), true, false},
      // A message whose compression flag is neither 0 nor 1, the request not ended.
      {"a trailers-only answer while its client goes on sending",
       count_head({}) + h2_frame(kData, 0, 1, std::string("\2\0\0\0\0", 5)), true, true},
      {"the head of a streaming reply paused by its stream's window",
       open_window(0) + testing::call_frames(1, "ListBoreholes", paused, "1H"), false, true},
      {"the refusal of an unknown method", call_headers(1, "NoSuchMethod", {{"grpc-timeout", "1H"}}), true, true},
      {"the refusal of a content-type other than gRPC's", count_head({{"content-type", "application/json"}}), true,
       true},
      {"the refusal of a compressed request", count_head({{"grpc-encoding", "gzip"}}), true, true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    Connection c(dispatch);
    const std::size_t heads = observer->heads();
    if (test.socket_full) fill_socket(c);
    c.input(test.input);
    if (!test.socket_full) {
      ASSERT_TRUE(c.pump_until([&] { return c.heard.data[1] > 0; }));
    }
    ASSERT_EQ(c.session().open_streams(), 1u);
    EXPECT_EQ(observer->heads() - heads, test.answered ? 1u : 0u);
    EXPECT_EQ(c.armed_timers(), test.answered ? 0u : 1u);
  }
}

TEST_F(CallEnds, AHandlerThatThrowsEndsItsCallWithInternalAndTheOthersAreServed) {
  const struct {
    const char* filter;
    const char* message;
  } cases[] = {
      {"throw", "Internal Error: the handler failed"},
      {"throw 42", "Internal Error: unknown exception"},  // no std::exception
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.filter);
    log::ScopedCapture capture;
    Connection c(dispatch);
    c.input(count_call(1, test.filter));
    EXPECT_TRUE(ended_with(c, 1, rpc::StatusCode::INTERNAL, test.message));
    c.input(count_call(3, "free"));
    EXPECT_TRUE(ended_with(c, 3, rpc::StatusCode::OK, ""));
    Connection other(dispatch);
    other.input(count_call(1, "free"));
    EXPECT_TRUE(ended_with(other, 1, rpc::StatusCode::OK, ""));

    const auto events = capture.events_of(serving_log_target);
    const auto failed = std::count_if(events.begin(), events.end(), [](const log::CapturedEvent& e) {
      return e.level == log::Level::Error && e.message == "a handler raised an exception";
    });
    EXPECT_EQ(failed, 1);
  }
}

// What the handler left under way stops with the call, though its reply has yet to go out whole.
TEST_F(CallEnds, AHandlerThatKeepsItsContextAndThrowsWithItsReplyUnsentFindsItCancelled) {
  Connection c(dispatch);
  pb::ListBoreholesRequest request;
  request.set_srs("keep");
  // 100 KiB of items with a stream window of 64 KiB: the stream stays open after the handler threw.
  c.input(open_window(0) + testing::call_frames(1, "ListBoreholes", request));
  ASSERT_TRUE(c.pump_until([&] { return c.heard.data[1] > 0; }));
  EXPECT_FALSE(service->kept_cancelled());
  service->release();
  pool.wait_idle();  // the handler has thrown
  // Stopped on the handler's thread as the exception is caught, not in the session's next turn,
  // which a busy session may give late: nothing has run on the session since.
  EXPECT_TRUE(service->kept_cancelled());
  c.pump();
  ASSERT_EQ(c.session().open_streams(), 1u);
  ASSERT_FALSE(c.heard.ended.contains(1));

  c.input(open_window(1));
  EXPECT_TRUE(ended_with(c, 1, rpc::StatusCode::INTERNAL, "Internal Error: the handler failed after its items"));
  const std::size_t item = rpc::message_prefix_size + kibibyte_borehole().ByteSizeLong();
  EXPECT_EQ(c.heard.data[1], FailingService::kKeptItems * item);  // every item written, then the status
}

TEST_F(CallEnds, AContinuationThatThrowsEndsItsCallWithInternalAfterTheItemsSentAndTheOthersAreServed) {
  Connection c(dispatch);
  // 3 MiB with a stream window of 64 KiB: the reply pauses, and goes on as the client opens it.
  pb::ListBoreholesRequest request;
  request.set_srs("3000!1000");
  c.input(open_window(0) + testing::call_frames(1, "ListBoreholes", request));
  c.pump(100ms);
  ASSERT_FALSE(c.heard.ended.contains(1));
  c.input(open_window(1));
  EXPECT_TRUE(ended_with(c, 1, rpc::StatusCode::INTERNAL, "Internal Error: the reply failed"));
  EXPECT_GT(c.heard.data[1], 400u * 1024);  // the items made before it, then the status
  c.input(count_call(3, "free"));
  EXPECT_TRUE(ended_with(c, 3, rpc::StatusCode::OK, ""));
  Connection other(dispatch);
  other.input(count_call(1, "free"));
  EXPECT_TRUE(ended_with(other, 1, rpc::StatusCode::OK, ""));
  pool.wait_idle();
  EXPECT_EQ(c.live_calls(), 0u);
}

}  // namespace
}  // namespace tvk::dispatch
