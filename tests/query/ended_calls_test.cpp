// Calls that end while their handler works, by a cancel or a passed deadline: the work stops at
// its next step, nothing more is logged for the boreholes after it, and the pooled connection
// serves the next call.

#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "helpers/log/log.h"
#include "tests/query/harness.h"

namespace tvk {
namespace {

namespace pb = tvk_borehole;
using namespace std::chrono_literals;
using testing::serve;
using testing::set_credentials;

constexpr int kBoreholes = 20'000;  // as many as the fixture holds

class EndedCalls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::init_grpc_once();
    testing::create_fixture_database("ended_calls", TVK_SCHEMA_SQL, TVK_ENDED_CALLS_FIXTURE_SQL);
  }

  static pb::ListBoreholesRequest request(std::string srs) {
    pb::ListBoreholesRequest r;
    r.set_srs(std::move(srs));
    set_credentials(r.mutable_credentials(), "someone");
    return r;
  }
};

TEST_F(EndedCalls, ACancelOrAPassedDeadlineStopsTheConversionOfEveryBorehole) {
  struct Case {
    const char* how;
    bool cancel;  // else a deadline of a millisecond
  };
  for (const Case c : {Case{"deadline", false}, Case{"cancel", true}}) {
    auto server = serve(testing::shared_pg_cluster().url("ended_calls"));
    log::ScopedCapture capture;
    auto stub = server->stub();
    {
      grpc::ClientContext context;
      if (!c.cancel) context.set_deadline(std::chrono::system_clock::now() + 1ms);
      auto reader = stub->ListBoreholes(&context, request("EPSG:999999"));
      if (c.cancel) {
        std::this_thread::sleep_for(20ms);
        context.TryCancel();
      }
      pb::Borehole item;
      while (reader->Read(&item)) {
      }
      const grpc::Status status = reader->Finish();
      EXPECT_EQ(status.error_code(), c.cancel ? grpc::StatusCode::CANCELLED : grpc::StatusCode::DEADLINE_EXCEEDED)
          << c.how << ": " << status.error_message();
    }
    auto idle = std::async(std::launch::async, [&] { server->pool().wait_idle(); });
    ASSERT_EQ(idle.wait_for(20s), std::future_status::ready) << c.how << ": the handler still runs";
    int failures = 0;
    for (const auto& e : capture.events()) {
      if (e.level == log::Level::Error && e.message.starts_with("Srs transformation error: ")) ++failures;
    }
    EXPECT_LT(failures, kBoreholes / 2) << c.how;

    // The connection the call held serves the next one.
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + 20s);
    auto reader = stub->ListBoreholes(&context, request(""));
    pb::Borehole item;
    int items = 0;
    while (reader->Read(&item)) ++items;
    EXPECT_TRUE(reader->Finish().ok()) << c.how;
    EXPECT_EQ(items, kBoreholes) << c.how;
  }
}

}  // namespace
}  // namespace tvk
