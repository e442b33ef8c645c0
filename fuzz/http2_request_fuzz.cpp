// The server's HTTP/2 and gRPC request handling fed a client's byte stream in memory, as it
// arrives after the TLS layer: the HTTP/2 session, the gRPC dispatch with its request decoding,
// handlers on the blocking pool, the request-tracing layer with its log events.
//
// An input that does not begin with the connection preface gets it put in front, so that
// mutations reach the frames. The bytes go in frame by frame; after each frame the work the calls
// posted runs to the end, the handlers included, with the output drained after each piece of
// work as a connection does. When the input is used up the deadlines pass and the connection
// closes. Nothing of one input may outlive it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "helpers/log/console.h"
#include "helpers/log/filter.h"
#include "helpers/log/subscriber.h"
#include "helpers/runtime/blocking_pool.h"
#include "server/dispatch/borehole_service.h"
#include "server/dispatch/call_observer.h"
#include "server/dispatch/grpc_dispatch.h"
#include "server/http2/server_session.h"
#include "server/http2/testing/frame_bytes.h"
#include "server/http2/testing/queued_executor.h"
#include "server/serving/request_observer.h"

namespace {

using namespace tvk;
using dispatch::CallContext;
using dispatch::ReplyStream;
using rpc::Status;
using rpc::StatusCode;
namespace pb = ::tvk_borehole;

using http2::testing::client_preface;

// Answers from the request alone; a text starting with "!" makes it fail. The other methods
// answer UNIMPLEMENTED, a status alone.
class StubService final : public dispatch::BoreholeService {
 public:
  Status list_supported_languages(CallContext&, const google::protobuf::Empty&,
                                  pb::ListSupportedLanguagesResponse& reply) const override {
    reply.add_language_ids("de");
    reply.add_language_ids("fr");
    return Status::OK;
  }

  Status get_borehole_count(CallContext&, const pb::GetBoreholeCountRequest& request,
                            pb::GetBoreholeCountResponse& reply) const override {
    if (request.filter_json().starts_with("!")) {
      return Status(StatusCode::INVALID_ARGUMENT, "Invalid filter json: " + request.filter_json());
    }
    reply.set_count(static_cast<std::int64_t>(request.filter_json().size()));
    return Status::OK;
  }

  // As many boreholes as the srs has bytes (at most 8), with ids of a kilobyte per byte: a reply
  // beyond the client's first window.
  Status list_boreholes(CallContext&, const pb::ListBoreholesRequest& request,
                        ReplyStream<pb::Borehole>& reply) const override {
    const std::string& srs = request.srs();
    pb::Borehole borehole;
    borehole.set_id(std::string(std::min<std::size_t>(srs.size(), 64) * 1024, 'b'));
    borehole.set_srs(srs);
    for (std::size_t i = 0; i < std::min<std::size_t>(srs.size(), 8); ++i) {
      if (!reply.write(borehole)) return Status(StatusCode::CANCELLED, "gone");
    }
    if (srs.starts_with("!")) return Status(StatusCode::INTERNAL, "Internal Error: " + srs);
    return Status::OK;
  }
};

// Work for the session's thread runs when the input is at that point.
using FuzzExecutor = http2::testing::QueuedExecutor;

// The request-tracing layer, with the order of its calls checked: a response head at most once
// and before the end, the end exactly once, a status at the end only after a head.
class CheckedObserver final : public dispatch::CallObserver {
 public:
  std::unique_ptr<dispatch::RequestScope> call_started(const dispatch::CallStart& start) override {
    return std::make_unique<Scope>(tracing_.call_started(start));
  }

 private:
  class Scope final : public dispatch::RequestScope {
   public:
    explicit Scope(std::unique_ptr<dispatch::RequestScope> inner) : inner_(std::move(inner)) {}
    ~Scope() override { fuzz::check(finished_, "a call ended without its end reported"); }
    log::Span span() const override { return inner_->span(); }
    void response_head(const dispatch::ResponseHead& head) override {
      fuzz::check(!head_ && !finished_, "response head reported twice or after the end");
      head_ = head;
      inner_->response_head(head);
    }
    void finished(const dispatch::CallEnd& end) override {
      fuzz::check(!finished_, "end reported twice");
      fuzz::check(!end.status || head_, "a status at the end without a response head");
      fuzz::check(!end.trailers_only || (head_ && head_->status), "trailers-only end without a status in the head");
      finished_ = true;
      inner_->finished(end);
    }

   private:
    std::unique_ptr<dispatch::RequestScope> inner_;
    std::optional<dispatch::ResponseHead> head_;
    bool finished_ = false;
  };
  serving::RequestObserver tracing_;
};

runtime::BlockingPool& pool() {
  static runtime::BlockingPool pool(4);
  return pool;
}

// What the session has for the peer, all of it (the peer's windows permitting); false when the
// session fails, which ends the connection.
bool drain(http2::ServerSession& session) {
  std::string out;
  do {
    out.clear();
    if (!session.send(out, 1 << 20)) return false;
  } while (!out.empty());
  return true;
}

// Runs the posted work until the handlers have returned and nothing is left.
bool settle(http2::ServerSession& session, FuzzExecutor& executor) {
  for (;;) {
    while (auto work = executor.next()) {
      (*work)(session);
      if (!drain(session)) return false;
    }
    pool().wait_idle();  // a handler posts its completion before it ends
    if (auto work = executor.next()) {
      (*work)(session);
      if (!drain(session)) return false;
      continue;
    }
    return drain(session);
  }
}

// The length of the frame at the start of `bytes` with its header, or all of `bytes`.
std::size_t frame_length(std::string_view bytes) {
  std::string_view rest = bytes;
  return http2::testing::take_frame(rest) ? bytes.size() - rest.size() : bytes.size();
}

void serve(http2::ServerSession& session, FuzzExecutor& executor, std::string_view input) {
  if (input.starts_with(client_preface)) input.remove_prefix(client_preface.size());
  if (!drain(session) || !session.receive(client_preface)) return;
  while (!input.empty()) {
    const std::size_t n = frame_length(input);
    const bool received = session.receive(input.substr(0, n)).has_value();
    input.remove_prefix(n);
    // After a failure what the session still has to say goes out, then the connection closes.
    if (!settle(session, executor) || !received) return;
    if (!session.wants_read() && !session.wants_write()) return;
  }
  executor.expire_timers();
  settle(session, executor);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every event and span formatted as the console would, and then dropped.
  auto console =
      std::make_shared<log::ConsoleLayer>(log::Filter::at_least(log::Level::Trace), false, [](std::string_view) {});
  fuzz::check(log::install_subscriber({console}).has_value(), "log subscriber");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto service = std::make_shared<const StubService>();
  const std::weak_ptr<const StubService> service_watch = service;
  {
    auto executor = std::make_shared<FuzzExecutor>();
    dispatch::GrpcDispatch dispatch(std::move(service), pool(), std::make_shared<CheckedObserver>());
    {
      const auto application = dispatch.make_application();
      http2::ServerSession session(*application, executor);
      serve(session, *executor, input);
    }  // the connection closes: the calls still open hear that they are gone
    executor->close();
    pool().wait_idle();
  }
  fuzz::check(service_watch.expired(), "a call outlived its connection");
  return 0;
}
