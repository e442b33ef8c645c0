// The dispatch end to end: a real TLS connection, gRPC C++ clients, the handler slots.

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "helpers/log/log.h"
#include "server/dispatch/method_table.h"
#include "tests/dispatch/slot_service.h"
#include "tests/support/deadline.h"
#include "tests/support/hex.h"
#include "tests/support/tls_server.h"

namespace tvk::testing {
namespace {

using namespace std::chrono_literals;
using dispatch::methods;

// Kept apart because several tests alter it, by a query, a slash or an extra letter.
const std::string list_boreholes_path = "/tvk_borehole.BoreholeService/ListBoreholes";

std::string encode(const google::protobuf::Message& m) { return m.SerializeAsString(); }

// Slots that tests script; the others answer with their names.
class ScriptedService : public SlotService {
 public:
  // A test sets these before it makes calls, since the slots read them without a lock. An empty
  // function falls back to the answer that carries the slot's name.
  std::function<rpc::Status(CallContext&, const pb::ListBoreholesRequest&, ReplyStream<pb::Borehole>&)> boreholes;
  std::function<rpc::Status(CallContext&, const pb::GetBoreholeCountRequest&, pb::GetBoreholeCountResponse&)> count;
  // Mutable because the slots are const, atomic because calls can run at the same time. Only the
  // two slots below count, so a zero says nothing about the others.
  mutable std::atomic<int> calls = 0;

  rpc::Status list_boreholes(CallContext& call, const pb::ListBoreholesRequest& request,
                             ReplyStream<pb::Borehole>& reply) const override {
    ++calls;
    return boreholes ? boreholes(call, request, reply) : slot("list_boreholes");
  }
  rpc::Status get_borehole_count(CallContext& call, const pb::GetBoreholeCountRequest& request,
                                 pb::GetBoreholeCountResponse& reply) const override {
    ++calls;
    return count ? count(call, request, reply) : slot("get_borehole_count");
  }
};

// Echoes the request's srs back as the id of one borehole.
rpc::Status echo_srs(CallContext&, const pb::ListBoreholesRequest& request, ReplyStream<pb::Borehole>& reply) {
  pb::Borehole b;
  // A long srs is answered by its length alone, which keeps the reply small when the request is
  // megabytes in size.
  b.set_id(request.srs().size() > 64 ? "length " + std::to_string(request.srs().size()) : request.srs());
  reply.write(b);
  return rpc::Status::OK;
}

// Gives each test its own service, server and channel. The members depend on their order: the
// server takes the service and the channel comes from the server, and they are released in
// reverse.
class DispatchE2E : public ::testing::Test {
 protected:
  std::shared_ptr<ScriptedService> service = std::make_shared<ScriptedService>();
  TlsTestServer server{service};
  std::shared_ptr<grpc::Channel> channel = server.channel();

  // Takes messages as encoded bytes, so a test can send none, several or malformed ones, which a
  // generated stub would not let it do.
  RawReply call(const std::string& path, const std::vector<std::string>& messages) {
    return raw_call(channel, path, messages);
  }
};

TEST_F(DispatchE2E, EveryMethodPathReachesItsOwnSlot) {
  for (const auto& m : methods()) {
    // Derives the slot's name from the method's: GetBoreholeCount becomes get_borehole_count. The
    // underscore is left out before the first letter.
    std::string snake;
    for (char c : m.name) {
      if (std::isupper(static_cast<unsigned char>(c)) && !snake.empty()) snake += '_';
      snake += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // An empty string is one message of length zero, which decodes to a request with default
    // values. An empty list would send no message at all.
    RawReply r = call(std::string(m.path), {""});
    EXPECT_EQ(r.status.error_code(), grpc::StatusCode::ABORTED) << m.name;
    EXPECT_EQ(r.status.error_message(), snake) << m.name;
  }
}

// Serves the base class itself on a second server, because the fixture's service overrides the
// slots.
TEST_F(DispatchE2E, TheDefaultSlotsAnswerUnimplemented) {
  auto plain = std::make_shared<dispatch::BoreholeService>();
  TlsTestServer unimplemented(plain);
  auto stub = unimplemented.stub();
  grpc::ClientContext context;
  context.set_deadline(call_deadline());
  pb::GetBoreholeCountResponse reply;
  grpc::Status status = stub->GetBoreholeCount(&context, pb::GetBoreholeCountRequest(), &reply);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  EXPECT_EQ(status.error_message(), "Not yet implemented");
}

TEST_F(DispatchE2E, PathsThatNameNoMethodGetUnimplementedWithoutMessage) {
  // Each path differs from a real one in one way: letter case, a trailing slash, an extra letter,
  // no method name, another service. The comparison must therefore be exact and not by prefix.
  const std::vector<std::string> paths = {"/tvk_borehole.BoreholeService/listboreholes", list_boreholes_path + "/",
                                          list_boreholes_path + "s", "/tvk_borehole.BoreholeService/",
                                          "/other.Service/ListBoreholes"};
  for (const std::string& path : paths) {
    RawReply r = call(path, {encode(pb::ListBoreholesRequest())});
    EXPECT_EQ(r.status.error_code(), grpc::StatusCode::UNIMPLEMENTED) << path;
    EXPECT_EQ(r.status.error_message(), "") << path;
    EXPECT_TRUE(r.messages.empty()) << path;
    EXPECT_TRUE(r.initial_metadata.empty()) << path;  // trailers only
  }
  EXPECT_EQ(service->calls.load(), 0);
}

TEST_F(DispatchE2E, TheQueryPartIsNotPartOfTheComparedPath) {
  service->boreholes = echo_srs;
  pb::ListBoreholesRequest request;
  request.set_srs("EPSG:2056");
  // The query is cut off only for finding the method. The request still reaches the handler, which
  // the echoed srs proves.
  RawReply r = call(list_boreholes_path + "?a=b", {encode(request)});
  ASSERT_TRUE(r.status.ok()) << r.status.error_message();
  ASSERT_EQ(r.messages.size(), 1u);
  pb::Borehole b;
  ASSERT_TRUE(b.ParseFromString(r.messages[0]));
  EXPECT_EQ(b.id(), "EPSG:2056");
}

TEST_F(DispatchE2E, ABodyWithoutMessageIsRefused) {
  // One streaming and one unary method, since both kinds must insist on a message.
  const std::vector<std::string> paths = {list_boreholes_path, "/tvk_borehole.BoreholeService/GetBoreholeCount"};
  for (const std::string& path : paths) {
    // Closes the sending side without any message, unlike {""}, which sends an empty one.
    RawReply r = call(path, {});
    EXPECT_EQ(r.status.error_code(), grpc::StatusCode::INTERNAL) << path;
    EXPECT_EQ(r.status.error_message(), "Missing request message.") << path;
  }
  EXPECT_EQ(service->calls.load(), 0);
}

TEST_F(DispatchE2E, FurtherMessagesAreDecodedAndDropped) {
  service->boreholes = echo_srs;
  pb::ListBoreholesRequest first, second;
  first.set_srs("first");
  second.set_srs("second");
  RawReply r = call(list_boreholes_path, {encode(first), encode(second)});
  ASSERT_TRUE(r.status.ok()) << r.status.error_message();
  ASSERT_EQ(r.messages.size(), 1u);
  pb::Borehole b;
  ASSERT_TRUE(b.ParseFromString(r.messages[0]));
  EXPECT_EQ(b.id(), "first");
  EXPECT_EQ(service->calls.load(), 1);

  // The second message would be dropped, yet its invalid string fails the whole call. The request
  // is thus read to its end before the handler starts.
  RawReply bad = call(list_boreholes_path, {encode(first), hex_bytes("12 03 0a 01 ff")});
  EXPECT_EQ(bad.status.error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(bad.status.error_message(),
            "failed to decode Protobuf message: Credentials.tvk_user: ListBoreholesRequest.credentials: invalid "
            "string value: data is not UTF-8 encoded");
  EXPECT_EQ(service->calls.load(), 1);  // the handler never ran
}

// The expected texts name the innermost field first and then the field that contains it. A key
// that is itself invalid belongs to no field, so that text has no such prefix.
TEST_F(DispatchE2E, MalformedRequestsGetTheDecodeTexts) {
  struct Case {
    const char* method;
    std::string hex;
    std::string text;
  };
  const Case cases[] = {
      {"ListBoreholes", "12 03 0a 01 ff",
       "Credentials.tvk_user: ListBoreholesRequest.credentials: invalid string value: data is not UTF-8 "
       "encoded"},
      {"ListBoreholes", "10 01",
       "ListBoreholesRequest.credentials: invalid wire type: Varint (expected LengthDelimited)"},
      {"GetLogOverview", "0f", "invalid wire type value: 7"},
      {"ExportLas", "0a 02 12 00",
       "RequestedBoreholeLasExport.download_original: ExportLasRequest.requested_data: invalid wire type: "
       "LengthDelimited (expected Varint)"},
      {"GetBoreholeCount", "0a 05 61", "GetBoreholeCountRequest.filter_json: buffer underflow"},
  };
  for (const auto& c : cases) {
    RawReply r = call("/tvk_borehole.BoreholeService/" + std::string(c.method), {hex_bytes(c.hex)});
    EXPECT_EQ(r.status.error_code(), grpc::StatusCode::INTERNAL) << c.method << " " << c.hex;
    EXPECT_EQ(r.status.error_message(), "failed to decode Protobuf message: " + c.text) << c.method << " " << c.hex;
  }
  // This counter covers the list and count slots only; for the other methods the status code shows
  // that no slot answered.
  EXPECT_EQ(service->calls.load(), 0);
}

// A ListBoreholesRequest of exactly `size` bytes: one srs field.
std::string request_of_size(std::size_t size) {
  pb::ListBoreholesRequest request;
  // The four-byte length holds for strings from 2^21 up to 2^28 - 1 bytes. A smaller size would
  // need a shorter length and fail the check below.
  request.set_srs(std::string(size - 5, 'x'));  // key and a four-byte length
  std::string bytes = encode(request);
  EXPECT_EQ(bytes.size(), size);
  return bytes;
}

TEST_F(DispatchE2E, RequestMessagesAreLimitedTo4MiB) {
  service->boreholes = echo_srs;
  // The limit is inclusive: 4194304 bytes pass, and less the 5 bytes of key and length the srs has
  // 4194299 characters.
  RawReply fits = call(list_boreholes_path, {request_of_size(4'194'304)});
  ASSERT_TRUE(fits.status.ok()) << fits.status.error_message();
  pb::Borehole b;
  ASSERT_EQ(fits.messages.size(), 1u);
  ASSERT_TRUE(b.ParseFromString(fits.messages[0]));
  EXPECT_EQ(b.id(), "length 4194299");

  // One byte more is refused, with the size found and the limit both in the text.
  RawReply over = call(list_boreholes_path, {request_of_size(4'194'305)});
  EXPECT_EQ(over.status.error_code(), grpc::StatusCode::OUT_OF_RANGE);
  EXPECT_EQ(over.status.error_message(),
            "Error, decoded message length too large: found 4194305 bytes, the limit is: 4194304 bytes");

  // Whatever the size: refused at the message's prefix, with the same text.
  RawReply huge = call(list_boreholes_path, {request_of_size(8 * 1024 * 1024 + 1)});
  EXPECT_EQ(huge.status.error_code(), grpc::StatusCode::OUT_OF_RANGE);
  EXPECT_EQ(huge.status.error_message(),
            "Error, decoded message length too large: found 8388609 bytes, the limit is: 4194304 bytes");
  // Only the request that fits reached the handler.
  EXPECT_EQ(service->calls.load(), 1);
}

TEST_F(DispatchE2E, AStreamEndsWithTheStatusAfterTheItemsWritten) {
  // Fails after two writes, as a handler does that meets an error midway. What was already written
  // must not be lost to the status.
  service->boreholes = [](CallContext&, const pb::ListBoreholesRequest&, ReplyStream<pb::Borehole>& reply) {
    pb::Borehole b;
    b.set_id("b1");
    reply.write(b);
    b.set_id("b2");
    reply.write(b);
    return rpc::Status(rpc::StatusCode::INTERNAL, "Internal Error: texture");
  };
  auto stub = server.stub();
  grpc::ClientContext context;
  context.set_deadline(call_deadline());
  auto reader = stub->ListBoreholes(&context, pb::ListBoreholesRequest());
  std::vector<std::string> ids;
  pb::Borehole b;
  while (reader->Read(&b)) ids.push_back(b.id());
  // Read returns false both at a good end and at a failure; only Finish tells which it was.
  grpc::Status status = reader->Finish();
  EXPECT_EQ(ids, (std::vector<std::string>{"b1", "b2"}));
  EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(status.error_message(), "Internal Error: texture");
}

// A handler that writes nothing must still end the stream properly, with a status and no messages.
TEST_F(DispatchE2E, AnEmptyStreamEndsWithOk) {
  service->boreholes = [](CallContext&, const pb::ListBoreholesRequest&, ReplyStream<pb::Borehole>&) {
    return rpc::Status::OK;
  };
  RawReply r = call(list_boreholes_path, {""});
  EXPECT_TRUE(r.status.ok());
  EXPECT_TRUE(r.messages.empty());
}

TEST_F(DispatchE2E, UnaryRepliesAndStatusesAlone) {
  service->count = [](CallContext& call, const pb::GetBoreholeCountRequest& request,
                      pb::GetBoreholeCountResponse& reply) {
    // Tests whether the field is present, not what it holds, so an empty credentials message is
    // enough to pass.
    if (!request.has_credentials()) return rpc::Status(rpc::StatusCode::UNAUTHENTICATED, "no credentials");
    auto user = call.metadata().find("x-user");
    // Replies with the length of the header's value, so "abc" gives 3. A header that did not
    // arrive gives -1, which an empty value cannot produce.
    reply.set_count(user == call.metadata().end() ? -1 : static_cast<std::int64_t>(user->second.size()));
    return rpc::Status::OK;
  };
  auto stub = server.stub();
  {
    grpc::ClientContext context;
    context.set_deadline(call_deadline());
    context.AddMetadata("x-user", "abc");
    pb::GetBoreholeCountRequest request;
    // Creates the empty submessage, which makes the field present in the encoded request.
    request.mutable_credentials();
    pb::GetBoreholeCountResponse reply;
    ASSERT_TRUE(stub->GetBoreholeCount(&context, request, &reply).ok());
    EXPECT_EQ(reply.count(), 3);
  }
  {
    grpc::ClientContext context;
    context.set_deadline(call_deadline());
    pb::GetBoreholeCountResponse reply;
    grpc::Status status = stub->GetBoreholeCount(&context, pb::GetBoreholeCountRequest(), &reply);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::UNAUTHENTICATED);
    EXPECT_EQ(status.error_message(), "no credentials");
  }
}

// The refusal names the encoding the client declared and comes before any handler runs.
TEST_F(DispatchE2E, CompressedRequestsAreRefused) {
  RawReply r = raw_call(channel, list_boreholes_path, {encode(pb::ListBoreholesRequest())},
                        [](grpc::ClientContext& c) { c.set_compression_algorithm(GRPC_COMPRESS_GZIP); });
  EXPECT_EQ(r.status.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  EXPECT_EQ(r.status.error_message(), "Content is compressed with `gzip` which isn't supported");
  EXPECT_EQ(service->calls.load(), 0);
}

// Holds a streaming handler until the test lets it go on, and records how far it got.
struct Gate {
  // Guards the three fields below, which the handler writes and the test reads from another
  // thread.
  std::mutex mu;
  std::condition_variable cv;
  int written = 0;
  bool refused = false;
  bool done = false;

  // Sets the flag under the lock, so a waiter cannot check it and then miss the notification. The
  // caller must not hold mu already.
  void finish() {
    std::lock_guard lock(mu);
    done = true;
    cv.notify_all();
  }

  // Returns whether the condition held in time, so a stuck handler fails the test instead of
  // hanging it. The predicate runs with mu held and may read the fields, but must not lock.
  template <class Pred>
  bool wait_for(Pred pred, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, timeout, pred);
  }
};

TEST_F(DispatchE2E, AClientThatDoesNotReadHoldsNoHandlerThread) {
  auto gate = std::make_shared<Gate>();
  // The handler holds its own share of the gate, because it may still be running when the test
  // body has returned and its locals are gone.
  service->boreholes = [gate](CallContext&, const pb::ListBoreholesRequest&, ReplyStream<pb::Borehole>& reply) {
    pb::Borehole b;
    // Twenty replies of 1 MiB make 20 MiB, far more than the single message the client takes. A
    // handler tied to the client's reading would stall on the way.
    b.set_id(std::string(1 << 20, 'x'));
    for (int i = 0; i < 20; ++i) {
      if (!reply.write(b)) break;
      std::lock_guard lock(gate->mu);
      ++gate->written;
    }
    gate->finish();
    return rpc::Status::OK;
  };
  auto stub = server.stub();
  grpc::ClientContext context;
  context.set_deadline(call_deadline());
  auto reader = stub->ListBoreholes(&context, pb::ListBoreholesRequest());
  pb::Borehole b;
  ASSERT_TRUE(reader->Read(&b));
  // The client reads no more, yet the handler has finished: the reply waits in memory.
  EXPECT_TRUE(gate->wait_for([&] { return gate->done; }));
  // Read without the lock: the handler sets done after its last increment, under the same mutex,
  // and the wait above has seen it.
  EXPECT_EQ(gate->written, 20);
  // Gives up the call rather than reading the nineteen replies that are left.
  context.TryCancel();
}

TEST_F(DispatchE2E, WritesStopWhenTheClientGoes) {
  auto gate = std::make_shared<Gate>();
  service->boreholes = [gate](CallContext& call, const pb::ListBoreholesRequest&, ReplyStream<pb::Borehole>& reply) {
    pb::Borehole b;
    b.set_id("x");
    // Bounds the loop. If no write is ever refused, the handler still returns after 10 seconds,
    // refused stays false and the test fails.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
      if (!reply.write(b)) {
        std::lock_guard lock(gate->mu);
        // Records the call's own view at the moment of the refusal, so a write refused without a
        // cancelled call does not pass.
        gate->refused = call.is_cancelled();
        break;
      }
      // Paces the writes, so that few replies pile up before the client goes.
      std::this_thread::sleep_for(1ms);
    }
    gate->finish();
    return rpc::Status::OK;
  };
  auto stub = server.stub();
  grpc::ClientContext context;
  context.set_deadline(call_deadline());
  auto reader = stub->ListBoreholes(&context, pb::ListBoreholesRequest());
  pb::Borehole b;
  // One reply in hand proves that the handler is in its loop before the client cancels.
  ASSERT_TRUE(reader->Read(&b));
  context.TryCancel();
  EXPECT_TRUE(gate->wait_for([&] { return gate->done; }));
  EXPECT_TRUE(gate->refused);
}

TEST_F(DispatchE2E, ManyConcurrentCallsEachGetTheirOwnReply) {
  service->boreholes = [](CallContext&, const pb::ListBoreholesRequest& request, ReplyStream<pb::Borehole>& reply) {
    pb::Borehole b;
    for (int i = 0; i < 3; ++i) {
      // Each reply carries its request's srs and a running number, so a reply that lands in
      // another call or out of order is noticed.
      b.set_id(request.srs() + "/" + std::to_string(i));
      if (!reply.write(b)) break;
    }
    return rpc::Status::OK;
  };
  std::atomic<int> wrong = 0;
  std::vector<std::thread> clients;
  for (int t = 0; t < 8; ++t) {
    clients.emplace_back([&, t] {
      // The stubs share one channel, so the calls of the eight threads overlap on it.
      auto stub = pb::BoreholeService::NewStub(channel);
      for (int i = 0; i < 25; ++i) {
        grpc::ClientContext context;
        context.set_deadline(call_deadline());
        pb::ListBoreholesRequest request;
        request.set_srs(std::to_string(t) + ":" + std::to_string(i));
        auto reader = stub->ListBoreholes(&context, request);
        pb::Borehole b;
        // Takes calls 4, 9, 14, 19 and 24 of each thread: 40 of the 200.
        const bool cancel = i % 5 == 4;  // some clients go away mid-stream
        int n = 0;
        while (reader->Read(&b)) {
          // Holds for the cancelled calls too: what they still receive must be their own.
          if (b.id() != request.srs() + "/" + std::to_string(n)) ++wrong;
          ++n;
          if (cancel) context.TryCancel();
        }
        grpc::Status status = reader->Finish();
        // A cancelled call may end with any status and after one to three replies, so only the
        // others are held to OK and exactly three.
        if (!cancel && (!status.ok() || n != 3)) ++wrong;
      }
    });
  }
  for (auto& c : clients) c.join();
  EXPECT_EQ(wrong.load(), 0);
  // The cancelled calls count as well, since they cancel only after a first reply and so their
  // handlers have run.
  EXPECT_EQ(service->calls.load(), 200);
}

TEST(DispatchTurns, AGrpcClientPastTheWaitingBoundGetsUnavailableAndItsConnectionGoesOn) {
  // One call of the connection at a time and two waiting; the handlers wait at a gate.
  auto service = std::make_shared<ScriptedService>();
  // The handler uses these locals by reference. They are declared before the server, so the server
  // goes first when the test ends.
  std::mutex mu;
  std::condition_variable changed;
  bool open = false;
  service->count = [&](CallContext&, const pb::GetBoreholeCountRequest&, pb::GetBoreholeCountResponse& reply) {
    std::unique_lock lock(mu);
    // Waits without a time limit, so the test must open the gate on every path, also when an
    // expectation has failed.
    changed.wait(lock, [&] { return open; });
    reply.set_count(3);
    return rpc::Status::OK;
  };
  TlsTestServer::Options options;
  // The second number includes the running call: one runs and two wait. Of the 12 calls below, 3
  // are taken and 9 refused.
  options.turn_limits = {1, 3};
  TlsTestServer server(service, options);
  auto stub = server.stub();
  // Sums a call up in one word. An unforeseen status yields its message instead, which then
  // appears in the compared map.
  const auto count = [&] {
    grpc::ClientContext context;
    context.set_deadline(call_deadline());
    pb::GetBoreholeCountResponse reply;
    const grpc::Status status = stub->GetBoreholeCount(&context, pb::GetBoreholeCountRequest(), &reply);
    if (status.ok()) return std::string(reply.count() == 3 ? "ok" : "wrong count");
    return status.error_code() == grpc::StatusCode::UNAVAILABLE ? std::string("unavailable") : status.error_message();
  };

  std::vector<std::future<std::string>> calls;
  // Each call needs its own thread, because the stub's call blocks until the reply or the refusal.
  for (int i = 0; i < 12; ++i) calls.push_back(std::async(std::launch::async, count));
  // The refused calls end while the others wait at the gate.
  std::map<std::string, int> outcomes;
  const auto ended = [&] {
    for (auto& call : calls) {
      // Taking a result makes the future invalid, so repeated calls of this function count each
      // outcome once. The zero wait only asks whether it is ready.
      if (call.valid() && call.wait_for(0s) == std::future_status::ready) ++outcomes[call.get()];
    }
    int n = 0;
    for (const auto& [outcome, times] : outcomes) n += times;
    return n;
  };
  // Polls until nine calls have ended, for at most 10 seconds.
  for (auto until = std::chrono::steady_clock::now() + 10s; ended() < 9 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(10ms);
  // Leaves time for a tenth call to end wrongly; the collection that follows would then put it
  // into the map.
  std::this_thread::sleep_for(100ms);
  ended();
  // Compared while the gate is still shut, so no "ok" can be among the outcomes yet.
  EXPECT_EQ(outcomes, (std::map<std::string, int>{{"unavailable", 9}}));
  {
    std::lock_guard lock(mu);
    // Stays true from here on: a waiting call that gets its turn later finds the gate open and
    // passes without a notification.
    open = true;
    changed.notify_all();
  }
  for (auto& call : calls) {
    if (call.valid()) ++outcomes[call.get()];
  }
  EXPECT_EQ(outcomes["ok"], 3);
  EXPECT_EQ(count(), "ok");  // on the same connection
  // The three calls taken and the one just made; the nine refused ones never reached the handler.
  EXPECT_EQ(service->calls.load(), 4);
}

TEST(DispatchTurns, TheNextWaitingCallRunsOnTheBlockingThreadThatFreedItsTurn) {
  auto service = std::make_shared<ScriptedService>();
  std::mutex mu;
  std::vector<std::thread::id> threads;  // of the handlers, in the order they ran
  service->count = [&](CallContext&, const pb::GetBoreholeCountRequest&, pb::GetBoreholeCountResponse& reply) {
    std::this_thread::sleep_for(5ms);  // the other requests arrive meanwhile and wait for the one turn
    std::lock_guard lock(mu);
    threads.push_back(std::this_thread::get_id());
    reply.set_count(3);
    return rpc::Status::OK;
  };
  TlsTestServer::Options options;
  // One turn as before, but with room for all 20 calls, so none is refused.
  options.turn_limits = {1, 64};
  TlsTestServer server(service, options);
  auto stub = server.stub();
  constexpr int kCalls = 20;
  std::vector<std::future<bool>> calls;
  for (int i = 0; i < kCalls; ++i) {
    calls.push_back(std::async(std::launch::async, [&] {
      grpc::ClientContext context;
      context.set_deadline(call_deadline());
      pb::GetBoreholeCountResponse reply;
      return stub->GetBoreholeCount(&context, pb::GetBoreholeCountRequest(), &reply).ok() && reply.count() == 3;
    }));
  }
  for (auto& call : calls) EXPECT_TRUE(call.get());
  // Each handler adds its thread before it replies, so the list is complete once every reply has
  // arrived.
  ASSERT_EQ(threads.size(), std::size_t{kCalls});
  // A handler that returns while its connection is quiet hands the turn over on its own thread,
  // and that thread runs the next call: no other thread is woken. (Spawned anew, the next call
  // always runs on another thread, since this one is still busy when it is spawned.)
  int same = 0;
  // Compares neighbours in running order, which makes 19 pairs for 20 calls.
  for (int i = 1; i < kCalls; ++i) same += threads[i] == threads[i - 1];
  // Asks for 10 of the 19 pairs and not for all, since a call that arrives when no other is
  // waiting has no turn handed to it.
  EXPECT_GE(same, kCalls / 2) << "of " << kCalls - 1;
}

// Opens a "request" span per call and records what it hears.
class RecordingObserver final : public dispatch::CallObserver {
 public:
  // The optional fields tell cases apart. A head without a status belongs to a normal reply, and
  // an ended record without an end status to a call that was cut off. heads also reveals a head
  // reported twice or not at all.
  struct Record {
    std::string path;
    std::string trace_header;
    std::optional<rpc::StatusCode> head_status;
    bool head = false;
    int heads = 0;
    std::optional<rpc::Status> end_status;
    bool ended = false;
    bool trailers_only = false;
  };

  class Scope final : public dispatch::RequestScope {
   public:
    // Finds its record by index in the observer, so the observer must outlive the scope.
    Scope(RecordingObserver& o, std::size_t i) : observer_(o), index_(i) {
      span_ = log::Span::open(log::Level::Info, "tvk_dispatch::test", "request");
    }
    log::Span span() const override { return span_; }
    // Takes the observer's lock, because the records are shared by all calls and read by the
    // test's thread.
    void response_head(const dispatch::ResponseHead& head) override {
      std::lock_guard lock(observer_.mu);
      observer_.records[index_].head = true;
      ++observer_.records[index_].heads;
      observer_.records[index_].head_status = head.status;
    }
    void finished(const dispatch::CallEnd& end) override {
      std::lock_guard lock(observer_.mu);
      auto& r = observer_.records[index_];
      // Set under the same lock as the other results, so whoever sees ended also sees the status
      // that goes with it.
      r.ended = true;
      r.end_status = end.status;
      r.trailers_only = end.trailers_only;
      observer_.cv.notify_all();
    }

   private:
    RecordingObserver& observer_;
    std::size_t index_;
    log::Span span_;
  };

  std::unique_ptr<dispatch::RequestScope> call_started(const dispatch::CallStart& start) override {
    // Held over both the insertion and the index taken from the size, so two calls starting
    // together cannot get the same record. Records stand in the order the calls started.
    std::lock_guard lock(mu);
    Record r;
    r.path = std::string(start.path);
    if (auto it = start.metadata.find("traceparent"); it != start.metadata.end()) r.trace_header = it->second;
    records.push_back(r);
    return std::make_unique<Scope>(*this, records.size() - 1);
  }

  // The client can have its status before the server reports the end, so tests wait here first.
  // Returns a copy. After 10 seconds without an end it gives the record as it stands, and at()
  // throws if there is none.
  Record wait_for_end(std::size_t index) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, 10s, [&] { return records.size() > index && records[index].ended; });
    return records.at(index);
  }

  std::mutex mu;
  std::condition_variable cv;
  std::deque<Record> records;
};

TEST(DispatchObserver, FollowsEachCallAndKeepsItsSpanAroundTheHandler) {
  log::ScopedCapture capture;
  auto observer = std::make_shared<RecordingObserver>();
  auto service = std::make_shared<ScriptedService>();
  service->boreholes = [](CallContext& call, const pb::ListBoreholesRequest&, ReplyStream<pb::Borehole>& reply) {
    // Emitted inside the handler to show which spans are current on the thread that runs it.
    log::event(log::Level::Info, "tvk_dispatch::test", "in handler");
    EXPECT_TRUE(call.request_span().is_enabled());
    reply.write(pb::Borehole());
    return rpc::Status::OK;
  };
  TlsTestServer server(service, TlsTestServer::Options{observer});
  auto channel = server.channel();

  RawReply ok = raw_call(channel, list_boreholes_path + "?q", {""}, [](grpc::ClientContext& c) {
    c.AddMetadata("traceparent", "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01");
  });
  ASSERT_TRUE(ok.status.ok());
  auto first = observer->wait_for_end(0);
  // The observer gets the path as sent, query included, although the query plays no part in
  // finding the method.
  EXPECT_EQ(first.path, list_boreholes_path + "?q");
  EXPECT_EQ(first.trace_header, "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01");
  EXPECT_TRUE(first.head);
  // The status of a normal reply follows in the trailers, so its head has none. The refused call
  // below carries its status in the head, as trailers only.
  EXPECT_FALSE(first.head_status.has_value());
  ASSERT_TRUE(first.end_status.has_value());
  EXPECT_TRUE(first.end_status->ok());
  EXPECT_FALSE(first.trailers_only);

  RawReply refused = raw_call(channel, "/nowhere", {""});
  EXPECT_EQ(refused.status.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  auto second = observer->wait_for_end(1);
  EXPECT_EQ(second.head_status, rpc::StatusCode::UNIMPLEMENTED);
  EXPECT_TRUE(second.trailers_only);
  ASSERT_TRUE(second.end_status.has_value());
  EXPECT_EQ(second.end_status->error_code(), rpc::StatusCode::UNIMPLEMENTED);

  auto events = capture.events_of("tvk_dispatch::test");
  // One event, because the second call reached no handler.
  ASSERT_EQ(events.size(), 1u);
  // The span opened by the observer surrounds the handler, and nothing else does.
  EXPECT_EQ(events[0].spans, std::vector<std::string>{"request"});
}

TEST(DispatchObserver, ACallCutOffByTheClientEndsWithoutStatus) {
  auto observer = std::make_shared<RecordingObserver>();
  auto service = std::make_shared<ScriptedService>();
  auto gate = std::make_shared<Gate>();
  service->boreholes = [gate](CallContext& call, const pb::ListBoreholesRequest&, ReplyStream<pb::Borehole>& reply) {
    while (!call.is_cancelled()) std::this_thread::sleep_for(5ms);  // nothing signals it
    const bool wrote = reply.write(pb::Borehole());                 // too late: refused, and no head goes out
    // Sets the fields by hand instead of calling finish(), which would lock this mutex a second
    // time.
    std::lock_guard lock(gate->mu);
    gate->refused = !wrote;
    gate->done = true;
    gate->cv.notify_all();
    return rpc::Status::OK;
  };
  TlsTestServer server(service, TlsTestServer::Options{observer});
  auto stub = server.stub();
  grpc::ClientContext context;
  // Long enough for the handler to have started on a loaded machine: a request and its reset that
  // arrive together start no handler.
  context.set_deadline(std::chrono::system_clock::now() + 1s);
  auto reader = stub->ListBoreholes(&context, pb::ListBoreholesRequest());
  pb::Borehole b;
  EXPECT_FALSE(reader->Read(&b));
  // The client's own deadline and the server's answer to it race.
  const auto code = reader->Finish().error_code();
  EXPECT_TRUE(code == grpc::StatusCode::DEADLINE_EXCEEDED || code == grpc::StatusCode::CANCELLED) << code;
  EXPECT_TRUE(gate->wait_for([&] { return gate->done; }));
  EXPECT_TRUE(gate->refused);
  auto record = observer->wait_for_end(0);
  EXPECT_TRUE(record.ended);
  // The record has ended but holds no status: the client had gone before the handler's OK could be
  // sent.
  EXPECT_FALSE(record.end_status.has_value());
  EXPECT_EQ(record.heads, 0);
}

TEST_F(DispatchE2E, TheHandlerSeesTheClientsDeadline) {
  // Shared with the handler, which writes it before it returns; the test reads it after the reply
  // has come.
  auto seen = std::make_shared<std::chrono::system_clock::time_point>();
  service->boreholes = [seen](CallContext& call, const pb::ListBoreholesRequest&, ReplyStream<pb::Borehole>&) {
    *seen = call.deadline();
    return rpc::Status::OK;
  };
  auto deadline = std::chrono::system_clock::now() + 30s;
  RawReply r = raw_call(channel, list_boreholes_path, {""}, [&](grpc::ClientContext& c) { c.set_deadline(deadline); });
  ASSERT_TRUE(r.status.ok());
  // gRPC sends a deadline as the time remaining, and the server adds that to its own clock. The
  // result is therefore close to the client's value but not equal.
  EXPECT_LT(std::chrono::abs(*seen - deadline), 1s);

  RawReply without = call(list_boreholes_path, {""});
  ASSERT_TRUE(without.status.ok());
  // A call without a deadline shows the latest possible time, so a handler can compare against it
  // without a special case. It also proves that the first call's value was replaced.
  EXPECT_EQ(*seen, std::chrono::system_clock::time_point::max());
}

}  // namespace
}  // namespace tvk::testing
