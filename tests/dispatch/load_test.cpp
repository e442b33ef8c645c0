// Load on loopback: many connections and streams of unary calls, streams whose clients never
// read, calls reset as soon as they are sent, resets their client leaves unread, and a client that
// is not read until it takes what it is owed. Bounded in count and time.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/cancellation.h"
#include "core/testing/read_file.h"
#include "helpers/runtime/process_memory.h"
#include "server/dispatch/paced_reply.h"
#include "server/http2/server_session.h"
#include "tests/dispatch/slot_service.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/tls_server.h"

namespace tvk::testing {
namespace {

using namespace std::chrono_literals;
using rpc::Status;

class LoadService final : public SlotService {
 public:
  Status get_borehole_count(CallContext&, const pb::GetBoreholeCountRequest&,
                            pb::GetBoreholeCountResponse& reply) const override {
    ++counts;
    reply.set_count(7);
    return Status::OK;
  }
  // As many boreholes of 1 KiB as the srs says.
  Status list_boreholes(CallContext&, const pb::ListBoreholesRequest& request,
                        ReplyStream<pb::Borehole>& reply) const override {
    pb::Borehole b;
    b.set_id(std::string(1024, 'b'));
    for (int i = 0, n = std::stoi(request.srs()); i < n; ++i) {
      if (!reply.write(b)) break;
    }
    return Status::OK;
  }
  mutable std::atomic<long> counts = 0;
};

// One GetBoreholeCount call of a steady client, answered 7 within `deadline`.
::testing::AssertionResult counted_within(pb::BoreholeService::Stub& stub, std::chrono::seconds deadline) {
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + deadline);
  pb::GetBoreholeCountResponse reply;
  const grpc::Status status = stub.GetBoreholeCount(&context, pb::GetBoreholeCountRequest(), &reply);
  if (!status.ok()) return ::testing::AssertionFailure() << status.error_message();
  if (reply.count() != 7) return ::testing::AssertionFailure() << "count " << reply.count();
  return ::testing::AssertionSuccess();
}

class Load : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tvk-load.XXXXXX";
    ASSERT_TRUE(::mkdtemp(tmpl));
    dir = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Starts stalled_streams.py with "CONNECTIONS STREAMS SRS" and waits until every request is
  // sent; null when it did not get there. Closing the pipe ends the clients.
  FILE* start_stalled_clients(int port, const std::string& args) {
    FILE* clients =
        ::popen(("/usr/bin/python3 " TVK_STALLED_STREAMS " " + std::to_string(port) + " " + args + " " + dir + "/ready")
                    .c_str(),
                "w");
    for (int i = 0; clients && i < 600 && read_file(dir + "/ready") != "ready"; ++i) std::this_thread::sleep_for(50ms);
    if (clients && read_file(dir + "/ready") != "ready") {
      ::pclose(clients);
      return nullptr;
    }
    return clients;
  }

  std::shared_ptr<LoadService> service = std::make_shared<LoadService>();
  TlsTestServer server{service, TlsTestServer::Options{nullptr, 16, 2}};
  std::string dir;
};

TEST_F(Load, HundredConnectionsOfTenStreamsForTwentySecondsGiveNoError) {
  const std::string body = dir + "/count";
  std::ofstream(body, std::ios::binary).write("\0\0\0\0\0", 5);
  const int rc = run_program(
      {"h2load", "-c", "100", "-m", "10", "-D", "20", "-d", body, "-H", "content-type: application/grpc", "-H",
       "te: trailers",
       "https://127.0.0.1:" + std::to_string(server.port()) + "/tvk_borehole.BoreholeService/GetBoreholeCount"},
      dir + "/h2load.log");
  const std::string out = read_file(dir + "/h2load.log");
  ASSERT_EQ(rc, 0) << out;
  long total = 0, started = 0, done = 0, succeeded = 0, failed = -1, errored = -1, timeout = -1;
  const auto at = out.find("requests: ");
  ASSERT_NE(at, std::string::npos) << out;
  ASSERT_EQ(
      std::sscanf(out.c_str() + at,
                  "requests: %ld total, %ld started, %ld done, %ld succeeded, %ld failed, %ld errored, %ld timeout",
                  &total, &started, &done, &succeeded, &failed, &errored, &timeout),
      7)
      << out;
  EXPECT_GT(done, 1000) << out;
  EXPECT_EQ(succeeded, done) << out;
  EXPECT_EQ(failed, 0) << out;
  EXPECT_EQ(errored, 0) << out;
  EXPECT_EQ(timeout, 0) << out;
  // h2load takes every HTTP 200 for a success: each done request must have reached the handler.
  EXPECT_GE(service->counts.load(), done);
}

TEST_F(Load, AThousandStreamsThatAreNeverReadLeaveOtherCallsServed) {
  // 10 connections of 100 streams, each reply 100 KiB: beyond the client's windows of 64 KiB, so each stays open.
  FILE* clients = start_stalled_clients(server.port(), "10 100 100");
  ASSERT_NE(clients, nullptr);
  std::this_thread::sleep_for(1s);
  auto stub = server.stub();
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(counted_within(*stub, 10s)) << i;
  ::pclose(clients);  // closing its stdin ends the stalled clients
}

// A client that leaves every window open and stops reading its socket holds its streams back as
// surely as one that leaves its windows shut: at the idle time-out its connection, whose socket
// takes nothing of the bytes waiting for it, is closed.
TEST_F(Load, AConnectionWhoseSocketTakesNothingIsClosedAtTheIdleTimeout) {
  dispatch::StreamLimits limits;
  limits.idle_timeout = 2s;
  TlsTestServer idle{service, TlsTestServer::Options{nullptr, 16, 2, limits}};
  // 4 replies of 20 MiB each, beyond what the sockets' buffers take.
  FILE* clients = start_stalled_clients(idle.port(), "--open-windows 1 4 20480");
  ASSERT_NE(clients, nullptr);
  EXPECT_EQ(idle.open_connections(), 1u);
  for (int i = 0; i < 200 && idle.open_connections() > 0; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(idle.open_connections(), 0u) << "the client still holds its socket";
  ::pclose(clients);
}

// The name=value fields of a line.
std::map<std::string, std::string> fields_of(const std::string& line) {
  std::map<std::string, std::string> fields;
  std::istringstream words(line);
  for (std::string word; words >> word;) {
    if (const auto eq = word.find('='); eq != std::string::npos) fields[word.substr(0, eq)] = word.substr(eq + 1);
  }
  return fields;
}

// Requests that the server resets at once, from a client that reads none of the resets. The server
// stops reading it once it owes about max_owed_bytes, long before the resets it queued would end
// the connection (max_queued_frames), reads on once the client has taken them, and the connection
// then serves a call and ends on a connection error as any other.
TEST_F(Load, AClientThatLeavesItsResetsUnreadIsNotReadUntilItTakesThem) {
  constexpr long most = 200'000;
  const int rc =
      run_program({"/usr/bin/python3", TVK_UNREAD_RESETS, std::to_string(server.port()), std::to_string(most), "10"},
                  dir + "/unread.log");
  const std::string out = read_file(dir + "/unread.log");
  ASSERT_EQ(rc, 0) << out;
  auto f = fields_of(out);
  // The writes stop at some ten thousand streams: those whose resets the kernel's buffers take
  // (the client keeps them small), and the thousand or so the server then owes. Without the
  // pause, and without the bound on queued frames, the client reaches `most` in a few seconds.
  EXPECT_EQ(f["stopped"], "stalled") << out;
  EXPECT_LT(std::atol(f["sent_when_stopped"].c_str()), most / 4) << out;
  EXPECT_GT(std::atol(f["sent"].c_str()), 0) << out;
  EXPECT_EQ(f["protocol_error_resets"], f["sent"]) << out;
  EXPECT_EQ(f["other_resets"], "0") << out;
  EXPECT_EQ(f["status"], "200") << out;
  EXPECT_EQ(f["count"], "7") << out;
  EXPECT_EQ(f["grpc_status"], "0") << out;
  EXPECT_EQ(f["goaway"], "1") << out;  // PROTOCOL_ERROR
  EXPECT_EQ(f["closed"], "yes") << out;
}

// A client owed so much that it is not read sends a PING, then takes all it is owed: answers of
// queued_frame_bytes each, so that what the server owes it is their bytes its socket has not taken.
// They go out in the server's batches of 256 KiB, and the server reads again as soon as no more than
// half of max_owed_bytes is owed, within the batch being written: the PING's answer leads the batch
// after that one.
TEST_F(Load, AClientOwedHalfIsReadAgainWithinTheBatchBeingWritten) {
  constexpr std::size_t batch = 256 * 1024 / http2::queued_frame_bytes;  // answers
  // Enough that reading stops however much of a batch of DATA ahead of them is unwritten; half is
  // owed ten answers into their fourth batch.
  constexpr std::size_t answers = http2::max_owed_bytes / http2::queued_frame_bytes + batch + 10;
  TlsTestServer::Options options{nullptr, 16, 2};
  options.turn_limits.max_streams = 2 * answers;  // an answer still queued keeps its stream open
  TlsTestServer target{service, options};
  const int rc = run_program({"/usr/bin/python3", TVK_OWED_HALF, std::to_string(target.port()), std::to_string(answers),
                              std::to_string(http2::queued_frame_bytes)},
                             dir + "/owed_half.log");
  const std::string out = read_file(dir + "/owed_half.log");
  ASSERT_EQ(rc, 0) << out;
  auto f = fields_of(out);
  EXPECT_EQ(f["answers"], std::to_string(answers)) << out;
  // After the third batch, the PING had been read while more than half was owed; after the fifth,
  // only once the fourth was written whole.
  EXPECT_EQ(f["answers_before_ping"], std::to_string(4 * batch)) << out;
  EXPECT_EQ(f["count"], "7") << out;
  EXPECT_EQ(f["grpc_status"], "0") << out;
}

constexpr std::size_t kMiB = std::size_t{1} << 20;

// A stream reset at once gives back all it held, its deadline's timer too, though the deadline is
// an hour away: 100,000 such streams, on connections that stay open, and the process's allocated
// bytes are back near where they began within seconds. The connections themselves hold some 5 MiB;
// a timer kept until its deadline, with the call it would end, about a kilobyte a stream.
TEST_F(Load, StreamsResetAtOnceWithAnHoursDeadlineGiveBackTheirMemoryWithinSeconds) {
  constexpr int connections = 125, calls = 800;  // fewer resets a connection than nghttp2 takes in a burst
  constexpr std::size_t near = 20 * kMiB;
  const std::size_t before = runtime::allocated_bytes();
  FILE* attacker =
      ::popen(("/usr/bin/python3 " TVK_RESET_REQUESTS " --timeout=1H --hold " + std::to_string(server.port()) + " " +
               std::to_string(connections) + " " + std::to_string(calls) + " >" + dir + "/sent")
                  .c_str(),
              "w");
  ASSERT_NE(attacker, nullptr);
  for (int i = 0; i < 400 && read_file(dir + "/sent").empty(); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(read_file(dir + "/sent"), std::to_string(connections * calls) + "\n");  // the server read them all
  std::size_t now = runtime::allocated_bytes();
  for (int i = 0; i < 100 && now > before + near; ++i) {
    std::this_thread::sleep_for(50ms);
    now = runtime::allocated_bytes();
  }
  EXPECT_LE(now, before + near) << (now - before) / kMiB << " MiB more than before the streams, 5 s after";
  ::pclose(attacker);  // closing its stdin ends the connections
}

// `count` boreholes of 1 KiB, sent as the client takes them.
Status send_kib_boreholes(ReplyStream<pb::Borehole>& reply, std::size_t count) {
  std::vector<std::string> ids(count, std::string(1024, 'b'));
  return dispatch::send_each(reply, std::move(ids),
                             [](std::string&& id, pb::Borehole& item) { *item.mutable_id() = std::move(id); });
}

class PressureService final : public SlotService {
 public:
  Status get_borehole_count(CallContext&, const pb::GetBoreholeCountRequest&,
                            pb::GetBoreholeCountResponse& reply) const override {
    reply.set_count(7);
    return Status::OK;
  }
  // As many boreholes of 1 KiB as the srs says, after 20 ms of work that stands for statements.
  Status list_boreholes(CallContext&, const pb::ListBoreholesRequest& request,
                        ReplyStream<pb::Borehole>& reply) const override {
    ++started;
    std::this_thread::sleep_for(20ms);
    return send_kib_boreholes(reply, static_cast<std::size_t>(std::stoi(request.srs())));
  }
  mutable std::atomic<long> started = 0;
};

// Counts the calls that have ended, and those that ended without trailers (reset).
class EndCounter final : public dispatch::CallObserver {
 public:
  struct Scope final : dispatch::RequestScope {
    explicit Scope(EndCounter& c) : counter(c) {}
    log::Span span() const override { return {}; }
    void response_head(const dispatch::ResponseHead&) override {}
    void finished(const dispatch::CallEnd& end) override {
      ++counter.ended;
      if (!end.status) ++counter.without_status;
    }
    EndCounter& counter;
  };
  std::unique_ptr<dispatch::RequestScope> call_started(const dispatch::CallStart&) override {
    return std::make_unique<Scope>(*this);
  }
  std::atomic<int> ended = 0;
  std::atomic<int> without_status = 0;
};

// Hostile clients: calls reset as soon as they are sent, and streams whose clients never read.
// The server's work and memory must end with the calls.
class Pressure : public Load {
 protected:
  // Waits until the handlers have returned, at most `limit`; false when they have not.
  static bool handlers_done(TlsTestServer& server, std::chrono::seconds limit) {
    auto done = std::async(std::launch::async, [&] { server.pool().wait_idle(); });
    return done.wait_for(limit) == std::future_status::ready;
  }

  std::shared_ptr<PressureService> pressured = std::make_shared<PressureService>();
};

TEST_F(Pressure, CallsResetRightAfterTheirRequestNeverRunAndOthersStayFast) {
  TlsTestServer target{pressured, TlsTestServer::Options{nullptr, 16, 2}};
  constexpr int calls = 5 * 800;  // at 20 ms each on 16 threads: 5 s of work if they all ran
  FILE* attacker = ::popen(
      ("/usr/bin/python3 " TVK_RESET_REQUESTS " " + std::to_string(target.port()) + " 5 800 >" + dir + "/sent").c_str(),
      "r");
  ASSERT_NE(attacker, nullptr);
  auto stub = target.stub();
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(counted_within(*stub, 2s)) << i;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(::pclose(attacker), 0);
  ASSERT_EQ(read_file(dir + "/sent"), std::to_string(calls) + "\n");
  ASSERT_TRUE(handlers_done(target, 20s));
  // Only handlers that a free thread took before the reset arrived may have started.
  EXPECT_LT(pressured->started.load(), calls / 10);
}

// As many boreholes of 1 KiB as the srs says. The calls arrive at the pace of a database, one
// every 100 ms, not all at once; they wait on threads of their own, so that a thread is always free
// to drop what a reset reply held.
class HeldRepliesService final : public SlotService {
 public:
  Status list_boreholes(CallContext&, const pb::ListBoreholesRequest& request,
                        ReplyStream<pb::Borehole>& reply) const override {
    std::this_thread::sleep_for(100ms * arrivals++);
    return send_kib_boreholes(reply, static_cast<std::size_t>(std::stoi(request.srs())));
  }
  mutable std::atomic<int> arrivals = 0;
};

// The highest of the allocator's counts of bytes in use, sampled every 2 ms while it lives.
class PeakAllocated {
 public:
  PeakAllocated()
      : thread_([this] {
          while (!stop_.load()) {
            std::size_t now = runtime::allocated_bytes();
            if (now > peak_.load()) peak_ = now;
            std::this_thread::sleep_for(2ms);
          }
        }) {}
  ~PeakAllocated() {
    stop_ = true;
    thread_.join();
  }
  std::size_t peak() const { return peak_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> peak_{0};
  std::thread thread_;
};

TEST_F(Pressure, StreamsWhoseClientsTakeNothingAreResetAtTheMemoryBound) {
  auto ends = std::make_shared<EndCounter>();
  // What the process holds besides its replies (caches, calls still working) counts as well.
  const std::vector<char> held_elsewhere(64 * kMiB, 'h');
  TlsTestServer::Options options{ends, 64, 2};
  // The bound counts all that the process holds: what it holds now and room for 32 MiB more.
  options.stream_limits.memory_limit = runtime::allocated_bytes() + 32 * kMiB;
  options.stream_limits.sweep_interval = 25ms;
  TlsTestServer target{std::make_shared<HeldRepliesService>(), options};
  PeakAllocated allocated;
  // 2 connections of 20 streams, each reply 4 MB in memory: 160 MB if they all stayed.
  FILE* clients = start_stalled_clients(target.port(), "2 20 4000");
  ASSERT_NE(clients, nullptr);

  // A client that reads is served whole meanwhile.
  auto stub = target.stub();
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + 20s);
  pb::ListBoreholesRequest request;
  request.set_srs("8000");
  auto reader = stub->ListBoreholes(&context, request);
  pb::Borehole item;
  int items = 0;
  while (reader->Read(&item)) ++items;
  const grpc::Status status = reader->Finish();
  EXPECT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(items, 8000);

  for (int i = 0; i < 200 && ends->without_status < 30; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_GE(ends->without_status.load(), 30);
  // Beyond the bound only what arrives between a stream's stall and the sweep that sees it (with
  // room for a sweep that a loaded machine delays).
  EXPECT_LE(allocated.peak(), options.stream_limits.memory_limit + 32 * kMiB)
      << "a bound of " << options.stream_limits.memory_limit / kMiB << " MiB";
  ::pclose(clients);  // closing its stdin ends the stalled clients
}

// The first call answers 100 boreholes of 1 KiB at once: more than a client's 64 KiB connection
// window. Every later one arrives 100 ms after the one before, holds 8 MiB while it works, and
// works until its call ends or 15 s have passed before it answers.
class WorkingCallsService final : public SlotService {
 public:
  Status list_boreholes(CallContext&, const pb::ListBoreholesRequest&,
                        ReplyStream<pb::Borehole>& reply) const override {
    if (const int arrival = arrivals++; arrival > 0) {
      std::this_thread::sleep_for(100ms * arrival);
      const std::vector<char> work(8 << 20, 'w');
      const auto until = std::chrono::steady_clock::now() + 15s;
      while (!current_work_cancelled() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
      if (current_work_cancelled()) {
        ++cancelled;
        return Status(rpc::StatusCode::CANCELLED, "");
      }
    }
    return send_kib_boreholes(reply, 100);
  }
  mutable std::atomic<int> arrivals = 0;
  mutable std::atomic<int> cancelled = 0;
};

TEST_F(Pressure, CallsStillWorkingForAClientThatTakesNothingAreResetAtTheMemoryBound) {
  auto ends = std::make_shared<EndCounter>();
  TlsTestServer::Options options{ends, 64, 2};
  options.stream_limits.memory_limit = runtime::allocated_bytes() + 32 * kMiB;
  options.stream_limits.sweep_interval = 25ms;
  options.turn_limits = {16, 272};
  auto service = std::make_shared<WorkingCallsService>();
  TlsTestServer target{service, options};
  PeakAllocated allocated;
  // One connection of 30 calls: 232 MiB of work if none ended before the bound.
  FILE* clients = start_stalled_clients(target.port(), "1 30 x");
  ASSERT_NE(clients, nullptr);
  for (int i = 0; i < 200 && (ends->without_status < 29 || service->cancelled < 10); ++i)
    std::this_thread::sleep_for(50ms);
  // The calls at work in their turns stop; those waiting for a turn go without starting.
  EXPECT_GE(service->cancelled.load(), 10);
  EXPECT_GE(ends->without_status.load(), 20);
  EXPECT_LE(allocated.peak(), options.stream_limits.memory_limit + 32 * kMiB)
      << "a bound of " << options.stream_limits.memory_limit / kMiB << " MiB";
  ::pclose(clients);
}

}  // namespace
}  // namespace tvk::testing
