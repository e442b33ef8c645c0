// GetLithologyTextures for clients that do not read: the server reads no further than its window
// of files in hand, holds no blocking thread for them, and a client that reads at last gets every
// item in row order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "helpers/runtime/memory_budget.h"
#include "server/db_datastore/testing/texture_read_counts.h"
#include "server/db_datastore/texture_stream.h"
#include "server/handlers/testing/texture_reply_counts.h"
#include "tests/query/harness.h"

namespace tvk {
namespace {

namespace pb = ::tvk_borehole;
using Stub = pb::BoreholeService::Stub;

constexpr int kLithologies = 300;
constexpr std::size_t kTextureBytes = 64 * 1024;
constexpr std::size_t kBlockingThreads = 4;

std::string texture_of(const std::string& key) { return key + std::string(kTextureBytes - key.size(), '.'); }

// A client that takes in as little as gRPC allows until it reads: no window probing, the
// smallest look-ahead.
std::shared_ptr<grpc::Channel> sparing_channel(int port) {
  grpc::ChannelArguments args;
  args.SetInt("grpc.http2.bdp_probe", 0);
  args.SetInt("grpc.http2.lookahead_bytes", 1);
  return testing::tls_channel(port, args);
}

class TextureWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::init_grpc_once();
    auto& pg = testing::shared_pg_cluster();
    ASSERT_TRUE(pg.create_database("query_texture_window"));
    ASSERT_TRUE(pg.execute("query_texture_window", testing::read_file(TVK_SCHEMA_SQL)));
    ASSERT_TRUE(pg.execute("query_texture_window",
                           "INSERT INTO lithologies (key, texture, color) SELECT 'L' || lpad(i::text, 4, '0'), "
                           "'L' || lpad(i::text, 4, '0') || '.txt', '#' || i FROM generate_series(1, " +
                               std::to_string(kLithologies) + ") AS i;"));
  }
  void SetUp() override {
    char pattern[] = "/tmp/tvk-texture-window-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    for (int i = 1; i <= kLithologies; ++i) {
      char key[16];
      std::snprintf(key, sizeof key, "L%04d", i);
      std::ofstream(dir_ / (std::string(key) + ".txt"), std::ios::binary) << texture_of(key);
    }
    server_ = testing::serve(testing::shared_pg_cluster().url("query_texture_window"),
                             testing::ServeOptions{false, dir_.string(), "de", kBlockingThreads, reads_, replies_});
  }
  void TearDown() override {
    server_.reset();
    std::filesystem::remove_all(dir_);
  }

  // The keys in the order the datastore's statement yields the rows.
  std::vector<std::string> row_order() const {
    auto state = db::create(testing::shared_pg_cluster().url("query_texture_window"), std::nullopt, dir_.string(),
                            *parse_language_id("de"), false, 1);
    EXPECT_TRUE(state);
    auto stream = datastore::DbDatastore(std::move(*state), runtime::unbounded_budget()).fetch_lithology_textures();
    EXPECT_TRUE(stream);
    std::vector<std::string> keys;
    while (auto element = (*stream)->next()) keys.push_back((*element)->key);
    return keys;
  }

  // `calls` replies stopped for their clients, their readers out of room: nothing moves until the
  // clients read.
  bool held_still(std::size_t calls) const {
    return replies_->waiting_for_client() == calls && reads_->streams_without_room() == calls;
  }

  std::filesystem::path dir_;
  const std::shared_ptr<datastore::testing::TextureReadCounts> reads_ =
      std::make_shared<datastore::testing::TextureReadCounts>();
  const std::shared_ptr<handlers::testing::TextureReplyCounts> replies_ =
      std::make_shared<handlers::testing::TextureReplyCounts>();
  std::unique_ptr<testing::TlsTestServer> server_;
};

// The processor time the whole process has used so far, user and system.
std::chrono::microseconds process_cpu_time() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto of = [](const timeval& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
  };
  return of(usage.ru_utime) + of(usage.ru_stime);
}

// A call opened and not read; it reads everything once asked to.
struct UnreadCall {
  explicit UnreadCall(const std::shared_ptr<grpc::Channel>& channel) : stub(pb::BoreholeService::NewStub(channel)) {
    context.set_deadline(testing::call_deadline());
    reader = stub->GetLithologyTextures(&context, google::protobuf::Empty());
  }

  std::unique_ptr<Stub> stub;
  grpc::ClientContext context;
  std::unique_ptr<grpc::ClientReader<pb::ClassificationEntry>> reader;
};

TEST_F(TextureWindow, AClientThatDoesNotReadHoldsTheServerToTheWindowThenGetsEveryItemInRowOrder) {
  const std::size_t before = reads_->rows_taken();
  UnreadCall call(sparing_channel(server_->port()));
  // The call stops, or (were the window not kept) every file is read.
  ASSERT_TRUE(testing::wait_until([&] { return held_still(1) || reads_->rows_taken() - before == kLithologies; }));
  const std::size_t read = reads_->rows_taken() - before;
  // Slack: the items the client's flow-control window took in (64 KiB and the connection's
  // framing: at most two items of 64 KiB) are no longer in the server's hand.
  EXPECT_LE(read, datastore::kTexturesInHand + 2);
  EXPECT_GE(read, datastore::kTexturesInHand);

  std::vector<std::string> keys;
  pb::ClassificationEntry item;
  while (call.reader->Read(&item)) {
    // The texture's text travels at tag 2 (`long_name` in the message's own naming).
    ASSERT_TRUE(item.long_name() == texture_of(item.key())) << item.key();
    keys.push_back(item.key());
  }
  const auto status = call.reader->Finish();
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(keys, row_order());
}

TEST_F(TextureWindow, CallsHeldByClientsThatDoNotReadLeaveOtherCallsServed) {
  // More held calls than the blocking pool has threads, on connections of their own.
  constexpr std::size_t kHeld = kBlockingThreads + 2;
  std::vector<std::unique_ptr<UnreadCall>> held;
  for (std::size_t i = 0; i < kHeld; ++i)
    held.push_back(std::make_unique<UnreadCall>(sparing_channel(server_->port())));
  ASSERT_TRUE(testing::wait_until([&] { return held_still(kHeld); }));

  auto stub = server_->stub();
  {
    grpc::ClientContext context;
    context.set_deadline(testing::call_deadline());
    pb::ListSupportedLanguagesResponse reply;
    const auto status = stub->ListSupportedLanguages(&context, google::protobuf::Empty(), &reply);
    EXPECT_TRUE(status.ok()) << status.error_message();
  }
  auto whole = testing::stream<pb::ClassificationEntry>(*stub, &Stub::GetLithologyTextures, google::protobuf::Empty());
  ASSERT_TRUE(whole.status.ok()) << whole.status.error_message();
  EXPECT_EQ(whole.items.size(), static_cast<std::size_t>(kLithologies));

  // Clients that go away stop their calls' readers.
  for (auto& call : held) call->context.TryCancel();
  ASSERT_TRUE(testing::wait_until([&] { return held_still(0); }));
  for (auto& call : held) EXPECT_FALSE(call->reader->Finish().ok());
}

TEST_F(TextureWindow, StalledCallsKeepNoReaderBusy) {
  // More held calls than the process has readers: were a stream without room to queue again at
  // once, the readers would pass the held streams round among themselves without end.
  constexpr std::size_t kHeld = datastore::kTextureReaders + 2;
  std::vector<std::unique_ptr<UnreadCall>> held;
  for (std::size_t i = 0; i < kHeld; ++i)
    held.push_back(std::make_unique<UnreadCall>(sparing_channel(server_->port())));
  ASSERT_TRUE(testing::wait_until([&] { return held_still(kHeld); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the last writes settle

  // Nothing else runs meanwhile: the idle threads of the client and the server take some 20 ms
  // at most (with the sanitizers, on a loaded machine); readers passing the held streams round
  // take several hundred.
  const auto before = process_cpu_time();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto used = std::chrono::duration_cast<std::chrono::milliseconds>(process_cpu_time() - before);
  EXPECT_LT(used.count(), 100) << "ms of processor time in 500 ms with " << kHeld << " calls held";
  EXPECT_TRUE(held_still(kHeld));

  for (auto& call : held) call->context.TryCancel();
  ASSERT_TRUE(testing::wait_until([&] { return held_still(0); }));
  for (auto& call : held) EXPECT_FALSE(call->reader->Finish().ok());
}

TEST_F(TextureWindow, AClientThatStopsMidStreamKeepsNoThreadBusyThenGetsEveryItemInRowOrder) {
  // Far enough that the reply has stopped and resumed before: it now stops with its items
  // waiting from the middle of the stream, not from its start.
  constexpr std::size_t kReadFirst = 60;
  const std::size_t before = reads_->rows_taken();
  UnreadCall call(sparing_channel(server_->port()));
  std::vector<std::string> keys;
  pb::ClassificationEntry item;
  const auto take = [&] {
    // The texture's text travels at tag 2 (`long_name` in the message's own naming).
    EXPECT_TRUE(item.long_name() == texture_of(item.key())) << item.key();
    keys.push_back(item.key());
  };
  while (keys.size() < kReadFirst && call.reader->Read(&item)) take();
  ASSERT_EQ(keys.size(), kReadFirst);

  // The readers stop once the window is full, whether the reply waits for the transport or spins.
  ASSERT_TRUE(testing::wait_until([&] { return reads_->streams_without_room() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the last writes settle
  const std::size_t read = reads_->rows_taken() - before;
  ASSERT_LT(read, static_cast<std::size_t>(kLithologies)) << "the stream never stopped";

  const auto cpu_before = process_cpu_time();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto used = std::chrono::duration_cast<std::chrono::milliseconds>(process_cpu_time() - cpu_before);
  EXPECT_LT(used.count(), 100) << "ms of processor time in 500 ms with " << read << " rows read, " << kReadFirst
                               << " taken by the client";
  EXPECT_TRUE(held_still(1));
  // Slack as for a client that reads nothing: what its window took in beyond the items it read.
  EXPECT_LE(read, kReadFirst + datastore::kTexturesInHand + 2);

  while (call.reader->Read(&item)) take();
  const auto status = call.reader->Finish();
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(keys, row_order());
}

}  // namespace
}  // namespace tvk
