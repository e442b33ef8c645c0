// The server session against nghttp2's client session, in memory.

#include "server/http2/server_session.h"

#include <nghttp2/nghttp2.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "server/http2/testing/frame_bytes.h"
#include "server/http2/testing/queued_executor.h"

namespace tvk::http2 {
namespace {

using testing::h2_frame;
using testing::take_frame;

struct Response {
  Headers head;
  std::string body;
  Headers trailers;
  std::optional<std::uint32_t> closed;
};

// A client session that records what it receives per stream.
class Client {
 public:
  Client() {
    nghttp2_session_callbacks* cb = nullptr;
    nghttp2_session_callbacks_new(&cb);
    nghttp2_session_callbacks_set_on_header_callback(cb, [](nghttp2_session*, const nghttp2_frame* f,
                                                            const std::uint8_t* n, std::size_t nl,
                                                            const std::uint8_t* v, std::size_t vl, std::uint8_t,
                                                            void* ud) {
      auto& r = static_cast<Client*>(ud)->responses[f->hd.stream_id];
      Header h{std::string(reinterpret_cast<const char*>(n), nl), std::string(reinterpret_cast<const char*>(v), vl)};
      (f->headers.cat == NGHTTP2_HCAT_HEADERS ? r.trailers : r.head).push_back(h);
      return 0;
    });
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(
        cb, [](nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* d, std::size_t n, void* ud) {
          static_cast<Client*>(ud)->responses[id].body.append(reinterpret_cast<const char*>(d), n);
          return 0;
        });
    nghttp2_session_callbacks_set_on_frame_recv_callback(cb, [](nghttp2_session*, const nghttp2_frame* f, void* ud) {
      if (f->hd.type == NGHTTP2_RST_STREAM)
        static_cast<Client*>(ud)->resets[f->hd.stream_id] = f->rst_stream.error_code;
      return 0;
    });
    nghttp2_session_callbacks_set_on_stream_close_callback(
        cb, [](nghttp2_session*, std::int32_t id, std::uint32_t e, void* ud) {
          static_cast<Client*>(ud)->responses[id].closed = e;
          return 0;
        });
    nghttp2_session_client_new(&session, cb, this);
    nghttp2_session_callbacks_del(cb);
    nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, nullptr, 0);
  }
  ~Client() { nghttp2_session_del(session); }

  std::int32_t request(const std::string& path, const std::string& body = {}, bool end = true) {
    Headers h{{":method", "POST"},
              {":scheme", "https"},
              {":authority", "test"},
              {":path", path},
              {"content-type", "application/grpc"},
              {"te", "trailers"}};
    std::vector<nghttp2_nv> nv;
    for (auto& x : h)
      nv.push_back({reinterpret_cast<std::uint8_t*>(x.name.data()), reinterpret_cast<std::uint8_t*>(x.value.data()),
                    x.name.size(), x.value.size(), NGHTTP2_NV_FLAG_NONE});
    bodies.push_back(std::make_unique<Body>(Body{body, end}));
    nghttp2_data_provider provider{};
    provider.source.ptr = bodies.back().get();
    provider.read_callback = [](nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t len,
                                std::uint32_t* flags, nghttp2_data_source* source, void*) -> ssize_t {
      auto& b = *static_cast<Body*>(source->ptr);
      const std::size_t n = std::min(len, b.pending.size());
      std::memcpy(buf, b.pending.data(), n);
      b.pending.erase(0, n);
      if (b.pending.empty()) {
        if (!b.end) return n == 0 ? static_cast<ssize_t>(NGHTTP2_ERR_DEFERRED) : static_cast<ssize_t>(n);
        *flags |= NGHTTP2_DATA_FLAG_EOF;
      }
      return static_cast<ssize_t>(n);
    };
    return nghttp2_submit_request(session, nullptr, nv.data(), nv.size(), &provider, nullptr);
  }

  // Moves what the client has to say into `server`, without the server's answer; false when it
  // had nothing to say.
  bool say_to(ServerSession& server) {
    bool said = false;
    const std::uint8_t* data = nullptr;
    for (ssize_t n; (n = nghttp2_session_mem_send(session, &data)) > 0; said = true)
      EXPECT_TRUE(server.receive({reinterpret_cast<const char*>(data), static_cast<std::size_t>(n)}));
    return said;
  }

  nghttp2_session* session = nullptr;
  std::map<std::int32_t, Response> responses;
  std::map<std::int32_t, std::uint32_t> resets;  // RST_STREAMs received, by stream
  struct Body {
    std::string pending;
    bool end;
  };
  std::vector<std::unique_ptr<Body>> bodies;
};

// Answers "/echo" with the request body and trailers, "/refuse" at once, "/later" when told.
class EchoApp final : public Application {
 public:
  struct Listener final : StreamListener {
    ServerSession* session;
    std::int32_t id;
    std::string received;
    std::shared_ptr<ResponseBody> body;
    std::optional<std::uint32_t> closed;
    bool big = false;
    void on_data(std::string_view b) override { received.append(b); }
    void on_end(Headers) override {
      body = std::make_shared<ResponseBody>(
          [ex = session->executor(), id = id] { ex->post([id](ServerSession& s) { s.resume(id); }); });
      session->respond(id, {{":status", "200"}}, body);
      if (big) received.assign(3 << 20, 'q');  // beyond every window
      body->append(received.size(), [&](char* p) { std::memcpy(p, received.data(), received.size()); });
      body->finish({{"grpc-status", "0"}});
    }
    void on_close(std::uint32_t e) override {
      closed = e;
      ++closes;
    }
    int closes = 0;
  };

  std::shared_ptr<StreamListener> on_request(ServerSession& session, std::int32_t id, RequestHead head) override {
    heads.push_back(head);
    if (head.path == "/refuse") {
      session.respond_headers_only(id, {{":status", "200"}, {"grpc-status", "12"}});
      return nullptr;
    }
    auto l = std::make_shared<Listener>();
    l->session = &session;
    l->id = id;
    l->big = head.path == "/big";
    listeners[id] = l;
    return l;
  }
  std::vector<RequestHead> heads;
  std::map<std::int32_t, std::shared_ptr<Listener>> listeners;
};

// The session's work runs on the test's thread when the test pumps.
struct Pair {
  std::shared_ptr<testing::QueuedExecutor> executor = std::make_shared<testing::QueuedExecutor>();
  EchoApp app;
  ServerSession server{app, executor};
  Client client;

  // Moves bytes both ways and runs posted work until nothing moves.
  void pump(bool client_reads = true) {
    for (int round = 0; round < 10'000; ++round) {
      bool moved = client.say_to(server);
      while (auto work = executor->next()) {
        (*work)(server);
        moved = true;
      }
      std::string out;
      ASSERT_TRUE(server.send(out, 1 << 20));
      server.written(out.size());  // the socket takes it, whether or not the client reads
      if (!out.empty() && client_reads) {
        ASSERT_GE(
            nghttp2_session_mem_recv(client.session, reinterpret_cast<const std::uint8_t*>(out.data()), out.size()), 0);
        moved = true;
      }
      if (!moved) return;
    }
  }
};

TEST(ServerSession, ServesABodyWithTrailersAndAHeadersOnlyAnswer) {
  Pair p;
  const std::string big(100'000, 'z');
  const auto echo = p.client.request("/echo", "hello" + big);
  const auto refused = p.client.request("/refuse");
  p.pump();
  ASSERT_EQ(p.app.heads.size(), 2u);
  EXPECT_EQ(p.app.heads[0].method, "POST");
  EXPECT_EQ(p.app.heads[0].authority, "test");
  EXPECT_EQ(p.app.heads[0].headers, (Headers{{"content-type", "application/grpc"}, {"te", "trailers"}}));

  const Response& r = p.client.responses[echo];
  EXPECT_EQ(r.head, (Headers{{":status", "200"}}));
  EXPECT_TRUE(r.body == "hello" + big) << r.body.size();  // beyond the frame size: several DATA frames
  EXPECT_EQ(r.trailers, (Headers{{"grpc-status", "0"}}));
  EXPECT_EQ(r.closed, 0u);
  const Response& x = p.client.responses[refused];
  EXPECT_EQ(x.head, (Headers{{":status", "200"}, {"grpc-status", "12"}}));
  EXPECT_TRUE(x.trailers.empty());
  EXPECT_EQ(p.server.open_streams(), 0u);
}

TEST(ServerSession, AnAnswerCompleteBeforeItsRequestEndedClosesTheStreamWithNoError) {
  Pair p;
  // The client never ends these requests.
  const auto refused = p.client.request("/refuse", "abc", /*end=*/false);
  const auto echoed = p.client.request("/echo", "abc", /*end=*/false);
  p.pump();
  p.server.respond_headers_only(echoed, {{":status", "415"}});
  p.pump();
  EXPECT_EQ(p.client.responses[refused].head, (Headers{{":status", "200"}, {"grpc-status", "12"}}));
  EXPECT_EQ(p.client.resets, (std::map<std::int32_t, std::uint32_t>{{refused, 0}, {echoed, 0}}));
  EXPECT_EQ(p.client.responses[echoed].closed, 0u);
  EXPECT_EQ(p.app.listeners.at(echoed)->closed, 0u);
  EXPECT_EQ(p.server.open_streams(), 0u);

  // An answer that follows the whole request ends the stream as usual, with no reset.
  const auto whole = p.client.request("/echo", "abc");
  p.pump();
  EXPECT_EQ(p.client.responses[whole].body, "abc");
  EXPECT_FALSE(p.client.resets.contains(whole));
  EXPECT_EQ(p.server.open_streams(), 0u);
}

TEST(ServerSession, AResetStreamMakesTheNextWriteFail) {
  Pair p;
  const auto id = p.client.request("/echo", "abc", /*end=*/false);
  p.pump();
  auto listener = p.app.listeners.at(id);
  auto body = std::make_shared<ResponseBody>([] {});
  p.server.respond(id, {{":status", "200"}}, body);
  ASSERT_TRUE(body->append(1, [](char* c) { *c = 'a'; }));
  nghttp2_submit_rst_stream(p.client.session, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
  p.pump();
  EXPECT_EQ(listener->closed, NGHTTP2_CANCEL);
  EXPECT_FALSE(body->append(1, [](char* c) { *c = 'b'; }));
  EXPECT_TRUE(body->gone());
}

// Before its RST_STREAM goes out, which a client that reads nothing may put off for long.
TEST(ServerSession, AStreamTheServerResetsIsOverForItsListenerAtOnceAndOnlyOnce) {
  Pair p;
  const auto id = p.client.request("/echo", "abc", /*end=*/false);
  p.pump();
  auto listener = p.app.listeners.at(id);
  p.server.reset(id, cancel_error_code);
  EXPECT_EQ(listener->closed, cancel_error_code);
  p.pump();
  EXPECT_EQ(p.client.resets.at(id), cancel_error_code);
  EXPECT_EQ(listener->closes, 1);
  EXPECT_EQ(p.server.open_streams(), 0u);
}

#ifndef NDEBUG
// Where assertions are compiled in, a session used from a thread other than its own stops there.
TEST(ServerSessionDeathTest, IsUsedOnItsOwnThreadOnly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Pair p;
  const auto id = p.client.request("/echo", "abc", /*end=*/false);
  p.pump();
  EXPECT_DEATH(std::thread([&] { p.server.reset(id, cancel_error_code); }).join(), "is_current");
  p.server.reset(id, cancel_error_code);  // on its own thread
  p.pump();
  EXPECT_EQ(p.app.listeners.at(id)->closed, cancel_error_code);
}
#endif

TEST(ServerSession, AClientThatDoesNotReadLeavesTheReplyInTheBody) {
  Pair p;
  const auto id = p.client.request("/big", "x");
  p.pump(/*client_reads=*/false);
  auto listener = p.app.listeners.at(id);
  ASSERT_TRUE(listener->body);
  // The producer wrote it all; the session took one client window of it.
  EXPECT_GT(listener->body->buffered(), (3u << 20) - 70'000);
  EXPECT_FALSE(listener->body->gone());
}

TEST(ServerSession, TheWindowsTellWhetherTheClientHoldsTheDataBack) {
  Pair p;
  const auto window = p.server.window();
  EXPECT_FALSE(window->used_up());
  // A client that reads nothing leaves its 64 KiB connection window used up.
  const auto unread = p.client.request("/big", "x");
  p.pump(/*client_reads=*/false);
  const auto body = p.app.listeners.at(unread)->body;
  ASSERT_TRUE(body);
  EXPECT_TRUE(window->used_up());
  EXPECT_EQ(body->taken(), 65'535u);
  p.pump(/*client_reads=*/false);  // nothing more goes while it stays so
  EXPECT_EQ(body->taken(), 65'535u);

  // A stream's own window: small, with the connection's wide open.
  Pair s;
  const nghttp2_settings_entry small{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 1000};
  nghttp2_submit_settings(s.client.session, NGHTTP2_FLAG_NONE, &small, 1);
  nghttp2_submit_window_update(s.client.session, NGHTTP2_FLAG_NONE, 0, 10'000'000);
  nghttp2_session_set_local_window_size(s.client.session, NGHTTP2_FLAG_NONE, 0, 10'000'000);
  const auto slow = s.client.request("/big", "x");
  s.pump(/*client_reads=*/false);  // so that it sends no WINDOW_UPDATE of its own
  const auto held = s.app.listeners.at(slow)->body;
  ASSERT_TRUE(held);
  EXPECT_FALSE(s.server.window()->used_up());
  EXPECT_TRUE(held->window_shut());
  EXPECT_EQ(held->taken(), 1000u);
  // The client opens it: what waits now waits for the server, until it has sent the window's worth.
  nghttp2_submit_window_update(s.client.session, NGHTTP2_FLAG_NONE, slow, 500);
  s.client.say_to(s.server);
  EXPECT_FALSE(held->window_shut());
  std::string out;
  ASSERT_TRUE(s.server.send(out, 1 << 20));
  EXPECT_TRUE(held->window_shut());
  EXPECT_EQ(held->taken(), 1500u);

  // Once it reads (nghttp2's client opens its window as it takes data), the data goes on.
  Pair q;
  q.client.request("/big", "x");
  q.pump();
  EXPECT_FALSE(q.server.window()->used_up());
  EXPECT_EQ(q.server.open_streams(), 0u);
}

TEST(ServerSession, HttpOneAndBrokenFramesFailTheConnection) {
  {
    Pair p;
    auto r = p.server.receive("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().message.empty());
  }
  {
    Pair p;
    p.pump();
    // A DATA frame on stream 0 is a connection error.
    const std::string frame("\0\0\1\0\0\0\0\0\0x", 10);
    auto r = p.server.receive(frame);
    std::string out;
    ASSERT_TRUE(p.server.send(out, 1 << 20));
    EXPECT_TRUE(!r || p.server.failure().has_value());
    EXPECT_FALSE(p.server.wants_read());
  }
}

TEST(ServerSession, AHeaderListAboveTheLimitIsRefused) {
  Pair p;
  Headers h{{":method", "POST"},
            {":scheme", "https"},
            {":authority", "t"},
            {":path", "/echo"},
            {"x-big", std::string(17'000, 'b')}};
  std::vector<nghttp2_nv> nv;
  for (auto& x : h)
    nv.push_back({reinterpret_cast<std::uint8_t*>(x.name.data()), reinterpret_cast<std::uint8_t*>(x.value.data()),
                  x.name.size(), x.value.size(), NGHTTP2_NV_FLAG_NONE});
  const auto id = nghttp2_submit_request(p.client.session, nullptr, nv.data(), nv.size(), nullptr, nullptr);
  p.pump();
  EXPECT_TRUE(p.app.heads.empty());
  EXPECT_EQ(p.client.responses[id].head, (Headers{{":status", "431"}}));
}

// A request head in HPACK without the dynamic table: POST, https, authority "t", path "/echo".
std::string request_headers(std::int32_t stream_id, bool end_stream) {
  const std::string block = "\x83\x87\x01\x01t\x04\x05/echo";
  return h2_frame(NGHTTP2_HEADERS, NGHTTP2_FLAG_END_HEADERS | (end_stream ? NGHTTP2_FLAG_END_STREAM : 0), stream_id,
                  block);
}

std::string settings(std::uint16_t id, std::uint32_t value) {
  std::string payload{char(id >> 8), char(id)};
  for (int shift : {24, 16, 8, 0}) payload += char(value >> shift);
  return h2_frame(NGHTTP2_SETTINGS, NGHTTP2_FLAG_NONE, 0, payload);
}

std::string data(std::int32_t stream_id, std::string_view payload = "x") {
  return h2_frame(NGHTTP2_DATA, NGHTTP2_FLAG_NONE, stream_id, payload);
}

std::string rst_stream(std::int32_t stream_id) {
  return h2_frame(NGHTTP2_RST_STREAM, NGHTTP2_FLAG_NONE, stream_id, std::string("\0\0\0\x8", 4));  // CANCEL
}

// On no other stream, weight 16.
std::string priority(std::int32_t stream_id) {
  return h2_frame(NGHTTP2_PRIORITY, NGHTTP2_FLAG_NONE, stream_id, std::string("\0\0\0\0\x0f", 5));
}

using Reset = std::pair<std::int32_t, std::uint32_t>;  // RST_STREAM's stream id and error code

struct RawOutcome {
  std::vector<std::pair<int, std::uint32_t>> frames;  // frame types, GOAWAY or RST_STREAM error codes
  std::vector<Reset> resets;
  std::uint64_t connection_credit = 0;  // the WINDOW_UPDATE increments on stream 0
  bool wants_read = true;
};

// Reads what the server sent into `r`.
void read_sent(std::string_view out, RawOutcome& r) {
  while (const auto frame = take_frame(out)) {
    const int type = frame->type;
    const auto stream_id = std::int32_t(frame->stream);
    std::uint32_t code = 0;
    if (type == NGHTTP2_GOAWAY) code = frame->word(4);
    if (type == NGHTTP2_RST_STREAM) {
      code = frame->word(0);
      r.resets.emplace_back(stream_id, code);
    }
    if (type == NGHTTP2_WINDOW_UPDATE && stream_id == 0) r.connection_credit += frame->word(0) & 0x7fffffff;
    r.frames.emplace_back(type, code);
  }
  EXPECT_TRUE(out.empty()) << "a frame cut short";
}

// Hands `bytes` to the server as they are (up to a failure) and collects its answer.
RawOutcome exchange(Pair& p, const std::vector<std::string>& bytes) {
  RawOutcome r;
  std::string out;
  for (const auto& b : bytes) {
    if (!p.server.receive(b)) break;
  }
  EXPECT_TRUE(p.server.send(out, 1 << 20));
  p.server.written(out.size());
  read_sent(out, r);
  r.wants_read = p.server.wants_read();
  return r;
}

// The same after the client session's preface and SETTINGS exchange.
RawOutcome send_raw(Pair& p, const std::vector<std::string>& bytes) {
  p.pump();
  return exchange(p, bytes);
}

bool has_goaway(const RawOutcome& r, std::uint32_t code) {
  return std::find(r.frames.begin(), r.frames.end(), std::pair<int, std::uint32_t>(NGHTTP2_GOAWAY, code)) !=
         r.frames.end();
}

TEST(ServerSession, AStreamIdBelowOneAlreadyUsedIsAConnectionError) {
  struct Case {
    const char* what;
    bool served_first;  // the client session's call on stream 1 has ended before
    std::vector<std::string> bytes;
  };
  const Case cases[] = {
      {"3 after 5", false, {request_headers(5, true), request_headers(3, true)}},
      {"1 after 3 and 5, 1 unused",
       false,
       {request_headers(3, true), request_headers(5, false), request_headers(1, false)}},
      {"1 after 1 was served", true, {request_headers(1, true)}},
      {"1 after 1 was served and 3", true, {request_headers(3, false), request_headers(1, true)}},
      // A PRIORITY may leave nghttp2 a stream entry for the id.
      {"1 after 1 was served and a PRIORITY on 1", true, {priority(1), request_headers(1, true)}},
      {"1 after 1 was reset and a PRIORITY on 1",
       false,
       {request_headers(1, false), rst_stream(1), priority(1), request_headers(1, true)}},
      {"1 after a PRIORITY on 1 and 3", false, {priority(1), request_headers(3, false), request_headers(1, true)}},
  };
  for (const auto& c : cases) {
    Pair p;
    if (c.served_first) {
      ASSERT_EQ(p.client.request("/echo", "a"), 1);
      p.pump();
      ASSERT_EQ(p.client.responses[1].closed, 0u);
    }
    const RawOutcome r = send_raw(p, c.bytes);
    EXPECT_TRUE(has_goaway(r, NGHTTP2_PROTOCOL_ERROR)) << c.what;
    EXPECT_FALSE(r.wants_read) << c.what;
  }
}

TEST(ServerSession, DataOnAStreamThatIsNotOpenIsAnsweredWithStreamClosed) {
  struct Case {
    const char* what;
    // The client session's call on stream 1 before: "/echo" ends both ways, "/refuse" is answered
    // and reset (NO_ERROR) while the request goes on.
    const char* first_call;
    std::vector<std::string> bytes;
    std::vector<Reset> resets;
    std::optional<std::uint32_t> goaway = std::nullopt;  // else a call on stream 7 is served after it
  };
  const Case cases[] = {
      {"reset by the client",
       nullptr,
       {request_headers(1, false), rst_stream(1), data(1), data(1, "yz")},
       {{1, NGHTTP2_STREAM_CLOSED}, {1, NGHTTP2_STREAM_CLOSED}}},
      {"ended both ways", "/echo", {data(1)}, {{1, NGHTTP2_STREAM_CLOSED}}},
      {"skipped", nullptr, {request_headers(3, false), data(1)}, {{1, NGHTTP2_STREAM_CLOSED}}},
      {"skipped after a PRIORITY on it",
       nullptr,
       {priority(1), request_headers(3, false), data(1)},
       {{1, NGHTTP2_STREAM_CLOSED}}},
      // What the client sent before it heard of the server's reset is ignored.
      {"answered and reset by the server, then ended by an empty DATA",
       "/refuse",
       {h2_frame(NGHTTP2_DATA, NGHTTP2_FLAG_END_STREAM, 1, "")},
       {}},
      // The request has ended, the answer has not gone out: nghttp2 makes the stream error a
      // connection error, and no reset comes on top.
      {"half closed by the client", nullptr, {request_headers(1, true), data(1)}, {}, NGHTTP2_STREAM_CLOSED},
  };
  for (const bool bytewise : {false, true}) {  // whole frames, or a byte at a time
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (bytewise ? ", a byte at a time" : ""));
      Pair p;
      if (c.first_call) {
        const bool echo = std::string_view(c.first_call) == "/echo";
        ASSERT_EQ(p.client.request(c.first_call, "a", /*end=*/echo), 1);
        p.pump();
        ASSERT_FALSE(p.client.responses[1].head.empty());
        ASSERT_EQ(p.server.open_streams(), 0u);
      }
      auto bytes = c.bytes;
      bytes.push_back(request_headers(7, true));
      if (bytewise) {
        std::string all;
        for (const auto& b : bytes) all += b;
        bytes.clear();
        for (char x : all) bytes.emplace_back(1, x);
      }
      const RawOutcome r = send_raw(p, bytes);
      EXPECT_EQ(r.resets, c.resets);
      if (c.goaway) {
        EXPECT_TRUE(has_goaway(r, *c.goaway));
        EXPECT_FALSE(r.wants_read);
        continue;
      }
      EXPECT_TRUE(r.wants_read);
      EXPECT_FALSE(has_goaway(r, NGHTTP2_PROTOCOL_ERROR));
      EXPECT_TRUE(p.app.listeners.contains(7) && p.app.listeners.at(7)->body);
    }
  }
}

TEST(ServerSession, DataOnAStreamTheServerResetIsIgnored) {
  Pair p;
  ASSERT_TRUE(send_raw(p, {request_headers(1, false), request_headers(3, false)}).wants_read);
  p.server.reset(1, NGHTTP2_REFUSED_STREAM);
  p.server.reset(3, cancel_error_code);
  EXPECT_EQ(exchange(p, {}).resets, (std::vector<Reset>{{1, NGHTTP2_REFUSED_STREAM}, {3, cancel_error_code}}));
  // What the client sent before it heard of the resets; then DATA on a stream it reset itself.
  const RawOutcome r =
      exchange(p, {data(1), data(3, "yz"), data(1), request_headers(5, false), rst_stream(5), data(5)});
  EXPECT_EQ(r.resets, (std::vector<Reset>{{5, NGHTTP2_STREAM_CLOSED}}));
  EXPECT_TRUE(r.wants_read);
}

TEST(ServerSession, DataOnAResetStreamIsCountedInTheConnectionWindow) {
  Pair p;
  ASSERT_TRUE(send_raw(p, {request_headers(1, false), rst_stream(1)}).wants_read);
  // Three connection windows, sent as a client does: no more than the window the server gave.
  const std::string chunk(max_frame_size, 'd');
  std::int64_t sent = 0;
  std::int64_t credit = 0;
  std::vector<Reset> resets;
  std::size_t frames = 0;
  while (sent < 3 * std::int64_t(initial_window_size)) {
    ASSERT_GE(initial_window_size + credit - sent, std::int64_t(chunk.size())) << "after " << sent << " bytes";
    const RawOutcome r = exchange(p, {data(1, chunk)});
    ASSERT_TRUE(r.wants_read);
    credit += std::int64_t(r.connection_credit);
    resets.insert(resets.end(), r.resets.begin(), r.resets.end());
    sent += std::int64_t(chunk.size());
    ++frames;
  }
  EXPECT_EQ(resets, std::vector<Reset>(frames, {1, NGHTTP2_STREAM_CLOSED}));  // one for each frame
  EXPECT_TRUE(exchange(p, {request_headers(3, false), data(3, chunk)}).wants_read);
  ASSERT_TRUE(p.app.listeners.contains(3));
  EXPECT_EQ(p.app.listeners.at(3)->received, chunk);
}

// Resets answering DATA on closed streams wait for a client that does not read them up to the
// bound nghttp2 puts on its acks of PING and SETTINGS; then the connection ends. Stream 1 is reset,
// stream 3 skipped after a PRIORITY left nghttp2 an entry for it.
TEST(ServerSession, ResetsAClientDoesNotReadAreBounded) {
  Pair p;
  ASSERT_TRUE(
      send_raw(p, {request_headers(1, false), rst_stream(1), priority(3), request_headers(5, false)}).wants_read);
  for (int i = 0; i < 1500; ++i) {  // read as they come, they never pile up
    const std::int32_t id = i % 2 ? 3 : 1;
    const RawOutcome r = exchange(p, {data(id)});
    ASSERT_TRUE(r.wants_read) << i;
    ASSERT_EQ(r.resets, (std::vector<Reset>{{id, NGHTTP2_STREAM_CLOSED}})) << i;
  }
  std::size_t unread = 0;
  while (unread < 2000 && p.server.receive(data(unread % 2 ? 3 : 1))) ++unread;
  EXPECT_EQ(unread, 1000u);
  const RawOutcome r = exchange(p, {});
  EXPECT_TRUE(has_goaway(r, NGHTTP2_ENHANCE_YOUR_CALM));
  EXPECT_FALSE(r.wants_read);
  EXPECT_TRUE(p.server.failure().has_value());
}

TEST(ServerSession, TrailersOnAnOpenStreamBelowTheLastAreServed) {
  Pair p;
  const RawOutcome r = send_raw(p, {request_headers(1, false), request_headers(3, false),
                                    h2_frame(NGHTTP2_HEADERS, NGHTTP2_FLAG_END_HEADERS | NGHTTP2_FLAG_END_STREAM, 1,
                                             std::string("\0\1x\1y", 5))});
  EXPECT_TRUE(r.wants_read);
  ASSERT_TRUE(p.app.listeners.at(1)->body);  // the echo answered at the end of the request
  EXPECT_FALSE(p.app.listeners.at(3)->body);
}

TEST(ServerSession, AnInitialWindowThatLiftsAStreamWindowAboveTheMaximumIsAConnectionError) {
  Pair p;
  // Stream 1's window grows to 2^31 - 1 - 1000; an initial window 1000 above the default lifts it to the
  // maximum, one more beyond.
  const std::uint32_t delta = 0x7fffffffu - 65'535u - 1000u;
  const std::string increment{char(delta >> 24), char(delta >> 16), char(delta >> 8), char(delta)};
  const RawOutcome fits = send_raw(p, {request_headers(1, false), h2_frame(NGHTTP2_WINDOW_UPDATE, 0, 1, increment),
                                       settings(NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 65'535 + 1000)});
  EXPECT_TRUE(fits.wants_read);
  const RawOutcome beyond = send_raw(p, {settings(NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 65'535 + 1001)});
  EXPECT_TRUE(has_goaway(beyond, NGHTTP2_FLOW_CONTROL_ERROR));
  const std::pair<int, std::uint32_t> stream_reset(NGHTTP2_RST_STREAM, NGHTTP2_FLOW_CONTROL_ERROR);
  EXPECT_EQ(std::count(beyond.frames.begin(), beyond.frames.end(), stream_reset), 0);  // as nghttp2 alone does
  EXPECT_FALSE(beyond.wants_read);
}

// A request whose head names a field in upper case, which the server resets at once
// (PROTOCOL_ERROR) before any application hears of it.
std::string request_reset_at_once(std::int32_t stream_id) {
  const std::string block("\x83\x87\x01\x01t\x04\x05/echo\x00\x01X\x01y", 17);
  return h2_frame(NGHTTP2_HEADERS, NGHTTP2_FLAG_END_HEADERS, stream_id, block);
}

// As a connection reads a peer that never reads its socket: one input of 100 such requests at a
// time while reading goes on, the first answer given to the socket, which takes none of it.
TEST(ServerSession, APeerThatReadsNothingStopsTheReadingUntilItTakesWhatItIsOwed) {
  Pair p;
  p.pump();
  constexpr int per_input = 100;
  std::string given;  // what the session gave out, all of it waiting for the socket
  std::int32_t id = 1;
  int inputs = 0;
  while (!p.server.reading_paused() && inputs < 1000) {
    std::string input;
    for (int i = 0; i < per_input; ++i, id += 2) input += request_reset_at_once(id);
    ASSERT_TRUE(p.server.receive(input));
    ++inputs;
    if (given.empty()) {
      ASSERT_TRUE(p.server.send(given, 256 * 1024));
    }
  }
  ASSERT_TRUE(p.server.reading_paused()) << inputs << " inputs";
  // What it owes is within the bound by one input at most, and so are the streams it keeps.
  EXPECT_LE(p.server.owed_bytes(), max_owed_bytes + per_input * queued_frame_bytes);
  EXPECT_LE(p.server.open_streams(), (max_owed_bytes / queued_frame_bytes) + per_input);
  EXPECT_TRUE(p.server.wants_read());  // nothing is wrong with the connection itself

  // The peer takes the first answer; then all the rest, as the socket takes each batch: the
  // reading goes on once no more than half is owed, and every reset came.
  p.server.written(given.size());
  RawOutcome taken;
  read_sent(given, taken);
  for (;;) {
    std::string out;
    ASSERT_TRUE(p.server.send(out, 256 * 1024));
    if (out.empty()) break;
    EXPECT_TRUE(p.server.reading_paused() || p.server.owed_bytes() <= max_owed_bytes / 2);
    p.server.written(out.size());
    read_sent(out, taken);
  }
  EXPECT_FALSE(p.server.reading_paused());
  EXPECT_EQ(p.server.owed_bytes(), 0u);
  EXPECT_EQ(taken.resets.size(), std::size_t(inputs * per_input));
  for (const Reset& r : taken.resets) ASSERT_EQ(r.second, NGHTTP2_PROTOCOL_ERROR) << r.first;
  EXPECT_EQ(p.server.open_streams(), 0u);
  // And the peer is served as before.
  const RawOutcome served = exchange(p, {request_headers(id, true)});
  EXPECT_EQ(std::count(served.frames.begin(), served.frames.end(), std::pair<int, std::uint32_t>(NGHTTP2_HEADERS, 0)),
            2);  // the head and the trailers
}

// Past the cap on queued frames the connection ends, though reading stops long before it: the
// cap holds for the input of one read, whatever its size.
TEST(ServerSession, MoreFramesQueuedThanTheCapEndTheConnectionWithEnhanceYourCalm) {
  Pair p;
  p.pump();
  std::string input;
  for (std::int32_t i = 0, id = 1; i < std::int32_t(max_queued_frames) + 100; ++i, id += 2)
    input += request_reset_at_once(id);
  EXPECT_FALSE(p.server.receive(input));
  EXPECT_EQ(p.server.failure(), "the peer leaves too many frames untaken");
  const RawOutcome r = exchange(p, {});
  EXPECT_TRUE(has_goaway(r, NGHTTP2_ENHANCE_YOUR_CALM));
  EXPECT_LE(r.resets.size(), max_queued_frames + 1);
  EXPECT_FALSE(r.wants_read);
}

}  // namespace
}  // namespace tvk::http2
