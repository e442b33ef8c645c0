// The server program's reply memory bound reaches what its calls build before they answer, in the
// datastore and in the handlers alike: a log call whose LAS text the bound leaves no room for, and
// one whose pairs outgrow it, end with RESOURCE_EXHAUSTED naming the piece,
// while the same server answers the calls that fit. Any allocator's count serves, the sanitizer's
// too, so these run with every change.

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "core/testing/read_file.h"
#include "tests/server/child_process.h"
#include "tests/server/server_files.h"
#include "tests/server/server_stub.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/refusal.h"
#include "tests/support/streamed.h"
#include "tvk_borehole.grpc.pb.h"

namespace tvk::testing {
namespace {

namespace fs = std::filesystem;
namespace pb = tvk_borehole;
using namespace std::chrono_literals;

constexpr const char* kUser = "bound";
// Calls build in seven eighths of it, 7 MiB; the idle server holds about 1 MiB (by the sanitizer's
// count).
constexpr const char* kLimit = "8M";
constexpr const char* kWithoutLogs = "BH-000001";

// SMALL and LARGE have a LAS text each, LARGE's of 40 MB; BH-000001 has nothing but its row.
const std::string& database_url() {
  static const std::string url = [] {
    auto& pg = shared_pg_cluster();
    auto created = pg.create_database("bound");
    if (!created) throw std::runtime_error(created.error().message);
    const std::string las_head =
        "~V\nVERS. 2.0 : v\nWRAP. NO : w\n~W\nSTRT.M 0 : s\nSTOP.M 1 : s\nSTEP.M 1 : s\nNULL. -999.25 : n\n"
        "COMP. c : c\nWELL. w : w\nFLD. f : f\nLOC. l : l\nSRVC. s : s\n~C\nDEPT.M : depth\nGR.API : gamma\n~A\n";
    const std::string statements[] = {
        read_file(TVK_SCHEMA_SQL),
        "INSERT INTO boreholes (id, northing, easting, elevation, srs, total_length) VALUES"
        " ('SMALL', 0, 0, 0, 'EPSG:2056', 1), ('LARGE', 0, 0, 0, 'EPSG:2056', 1);",
        "INSERT INTO borehole_logs VALUES ('SMALL', 'LAS_INTERNAL', convert_to('" + las_head + "0 1\n1 2\n', 'UTF8'));",
        // 2,000,000 lines of 21 bytes, made by the database.
        "INSERT INTO borehole_logs SELECT 'LARGE', 'LAS_INTERNAL', convert_to('" + las_head +
            "' || string_agg(lpad(i::text, 7, '0') || ' 12345.678901', E'\\n'), 'UTF8') FROM "
            "generate_series(1, 2000000) AS i;",
        "INSERT INTO boreholes (id, northing, easting, elevation, srs, total_length) VALUES"
        " ('BH-000001', 1200000, 2600000, 400, 'EPSG:2056', 10);",
    };
    for (const std::string& sql : statements) {
      auto done = pg.execute("bound", sql);
      if (!done) throw std::runtime_error(done.error().message);
    }
    return pg.url("bound");
  }();
  return url;
}

class MemoryBoundProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    grpc_init();  // once per process in effect; never shut down
  }

  void SetUp() override {
    files_ = write_server_files("tvk-memory-bound", database_url());
    server_ = std::make_unique<Child>(std::vector<std::string>{TVK_SERVER_EXE, "-c", files_.config, "-t"},
                                      std::map<std::string, std::optional<std::string>>{
                                          {"TVK_LOG", std::nullopt}, {"TVK_REPLY_MEMORY_LIMIT", kLimit}});
    for (int i = 0; i < 200; ++i) {
      stub_ = stub();
      grpc::ClientContext context;
      context.set_deadline(std::chrono::system_clock::now() + 2s);
      pb::GetBoreholeCountRequest request;
      request.mutable_credentials()->set_tvk_user(kUser);
      pb::GetBoreholeCountResponse reply;
      if (stub_->GetBoreholeCount(&context, request, &reply).ok()) return;
      std::this_thread::sleep_for(50ms);
    }
    FAIL() << "the server did not answer";
  }
  void TearDown() override {
    server_.reset();
    fs::remove_all(files_.dir);
  }

  std::unique_ptr<pb::BoreholeService::Stub> stub() const {
    grpc::ChannelArguments args;
    args.SetMaxReceiveMessageSize(-1);  // LARGE's values, were they built, would be one message of 36 MB
    return server_stub(files_, std::move(args));
  }

  grpc::Status list_logs(const std::string& id) const {
    pb::ListLogsForBoreholesRequest request;
    request.add_ids(id);
    request.mutable_credentials()->set_tvk_user(kUser);
    return read_stream<pb::BoreholeLogList>(
               [&](grpc::ClientContext* c, const auto& r) { return stub_->ListLogsForBoreholes(c, r); }, request)
        .status;
  }

  grpc::Status log_values(const std::string& id) const {
    pb::GetLogValuesForBoreholesRequest request;
    auto* log = request.add_requested_logs();
    log->set_borehole_id(id);
    log->set_log_name("GR");
    request.mutable_credentials()->set_tvk_user(kUser);
    return read_stream<pb::BoreholeLogValues>(
               [&](grpc::ClientContext* c, const auto& r) { return stub_->GetLogValuesForBoreholes(c, r); }, request)
        .status;
  }

  // GetLogValuesForBoreholes naming BH-000001, which has no logs, `times` times.
  grpc::Status repeated_pairs(int times) const {
    pb::GetLogValuesForBoreholesRequest request;
    for (int i = 0; i < times; ++i) {
      auto* log = request.add_requested_logs();
      log->set_borehole_id(kWithoutLogs);
      log->set_log_name("GR");
    }
    request.mutable_credentials()->set_tvk_user(kUser);
    return read_stream<pb::BoreholeLogValues>(
               [&](grpc::ClientContext* c, const auto& r) { return stub_->GetLogValuesForBoreholes(c, r); }, request)
        .status;
  }

  ServerFiles files_;
  std::unique_ptr<Child> server_;
  std::unique_ptr<pb::BoreholeService::Stub> stub_;
};

// The datastore weighs LARGE's text by its length before it fetches it: twice its 40 MB, past the
// bound.
TEST_F(MemoryBoundProcess, ALasTextPastTheBoundEndsTheLogCallsThatLoadIt) {
  const std::pair<const char*, std::function<grpc::Status(const std::string&)>> calls[] = {
      {"ListLogsForBoreholes", [this](const std::string& id) { return list_logs(id); }},
      {"GetLogValuesForBoreholes", [this](const std::string& id) { return log_values(id); }}};
  for (const auto& [name, call] : calls) {
    const grpc::Status small = call("SMALL");
    EXPECT_TRUE(small.ok()) << name << ": " << small.error_message();
    const grpc::Status large = call("LARGE");
    EXPECT_THAT(large, IsRefusalOf("The LAS text of borehole LARGE")) << name;
  }
}

// The log handler weighs the pairs a request names before it builds them: 200,000 pairs of one
// borehole (3.4 MB of request) take some 9.6 MB, past the bound whatever else is in use, while
// 1,000 fit and are answered that the borehole has no such log.
TEST_F(MemoryBoundProcess, PairsPastTheBoundEndTheLogCallThatNamesThem) {
  const grpc::Status fits = repeated_pairs(1'000);
  EXPECT_EQ(fits.error_code(), grpc::StatusCode::NOT_FOUND) << fits.error_message();

  const grpc::Status past = repeated_pairs(200'000);
  EXPECT_THAT(past, IsRefusalOf("The log pairs requested"));
}

}  // namespace
}  // namespace tvk::testing
