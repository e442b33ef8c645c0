// How a call ends, through the HTTP/2 session in memory: what its deadline leaves armed once its
// stream has closed, and what an exception that escapes its handler or its reply's continuation
// does to it, its connection and the others.

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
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

namespace tvk::dispatch {
namespace {

using namespace std::chrono_literals;
using testing::call_headers;
using testing::Connection;
using testing::count_call;
using testing::open_window;
using testing::rst_stream;

// GetBoreholeCount by its filter text: "throw" raises, "held" waits until released, any other
// answers at once. ListBoreholes makes "N" boreholes of 1 KiB as the client reads them, and with
// "N!K" raises as it makes the K-th.
class FailingService final : public BoreholeService {
 public:
  rpc::Status get_borehole_count(CallContext&, const pb::GetBoreholeCountRequest& request,
                                 pb::GetBoreholeCountResponse& reply) const override {
    if (request.filter_json() == "throw") throw std::runtime_error("the handler failed");
    if (request.filter_json() == "held") {
      std::unique_lock lock(mu_);
      ++held_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
    }
    reply.set_count(1);
    return rpc::Status::OK;
  }
  rpc::Status list_boreholes(CallContext&, const pb::ListBoreholesRequest& request,
                             ReplyStream<pb::Borehole>& reply) const override {
    const std::string& srs = request.srs();
    const auto bang = srs.find('!');
    const std::size_t count = std::stoul(srs.substr(0, bang));
    const std::size_t fails_at = bang == std::string::npos ? count + 1 : std::stoul(srs.substr(bang + 1));
    std::vector<std::size_t> numbers(count);
    for (std::size_t i = 0; i < count; ++i) numbers[i] = i + 1;
    return send_each(reply, std::move(numbers), [fails_at](std::size_t&& n, pb::Borehole& b) {
      if (n == fails_at) throw std::runtime_error("the reply failed");
      b.set_id(std::string(1024, 'b'));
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

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  mutable int held_ = 0;
  bool released_ = false;
};

// The status each call ended with, in the order they ended.
class EndsObserver final : public CallObserver {
 public:
  std::unique_ptr<RequestScope> call_started(const CallStart&) override { return std::make_unique<Scope>(*this); }
  std::vector<std::optional<rpc::Status>> ends() const {
    std::lock_guard lock(mu_);
    return ends_;
  }

 private:
  class Scope final : public RequestScope {
   public:
    explicit Scope(EndsObserver& observer) : observer_(observer) {}
    log::Span span() const override { return {}; }
    void response_head(const ResponseHead&) override {}
    void finished(const CallEnd& end) override {
      std::lock_guard lock(observer_.mu_);
      observer_.ends_.push_back(end.status);
    }

   private:
    EndsObserver& observer_;
  };
  mutable std::mutex mu_;
  std::vector<std::optional<rpc::Status>> ends_;
};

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

TEST_F(CallEnds, AHandlerThatThrowsEndsItsCallWithInternalAndTheOthersAreServed) {
  log::ScopedCapture capture;
  Connection c(dispatch);
  c.input(count_call(1, "throw"));
  EXPECT_TRUE(ended_with(c, 1, rpc::StatusCode::INTERNAL, "Internal Error: the handler failed"));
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
