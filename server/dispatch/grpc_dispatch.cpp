#include "server/dispatch/grpc_dispatch.h"

#include <google/protobuf/message.h>

#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string>

#include "core/cancellation.h"
#include "core/client_hold.h"
#include "helpers/log/log.h"
#include "helpers/log/quoted.h"
#include "helpers/runtime/blocking_pool.h"
#include "server/dispatch/borehole_service.h"
#include "server/dispatch/call_observer.h"
#include "server/dispatch/method_invoker.h"
#include "server/dispatch/method_table.h"
#include "server/dispatch/request_decoder.h"
#include "server/grpc/framing.h"
#include "server/grpc/headers.h"

namespace tvk::dispatch {

struct GrpcDispatch::Shared {
  Shared(std::shared_ptr<const BoreholeService> h, runtime::BlockingPool& p, std::shared_ptr<CallObserver> o,
         const StreamLimits& limits, const TurnLimits& t)
      : handler(std::move(h)), pool(p), observer(std::move(o)), memory(limits), turns(t) {}
  std::shared_ptr<const BoreholeService> handler;
  runtime::BlockingPool& pool;
  std::shared_ptr<CallObserver> observer;
  StreamMemory memory;
  const TurnLimits turns;
  std::mutex mu;
  std::condition_variable idle;
  std::size_t calls = 0;
};

namespace {

using google::protobuf::Message;
using http2::Header;
using http2::Headers;
using rpc::Status;
using rpc::StatusCode;

std::string too_large_text(std::uint64_t size) {
  return "Error, decoded message length too large: found " + std::to_string(size) +
         " bytes, the limit is: " + std::to_string(max_request_message_size) + " bytes";
}

Status framing_status(const rpc::FramingError& e) {
  switch (e.fault) {
    case rpc::FramingFault::TooLarge: return Status(StatusCode::OUT_OF_RANGE, too_large_text(e.value));
    case rpc::FramingFault::CompressedFlag:
      return Status(StatusCode::INTERNAL,
                    "protocol error: received message with compressed-flag but no grpc-encoding was specified");
    case rpc::FramingFault::InvalidFlag:
      return Status(StatusCode::INTERNAL,
                    "protocol error: received message with invalid compression flag: " + std::to_string(e.value) +
                        " (valid flags are 0 and 1), while sending request");
  }
  return Status(StatusCode::INTERNAL, "protocol error");
}

// The status as trailers: its code, then its message when it has one.
void append_status(Headers& out, const Status& status) {
  out.push_back({"grpc-status", std::to_string(static_cast<int>(status.error_code()))});
  if (!status.error_message().empty()) out.push_back({"grpc-message", rpc::percent_encode(status.error_message())});
}

// Gives every "-bin" value decoded, as gRPC metadata holds them.
void add_metadata(CallContext::Metadata& metadata, const Headers& headers) {
  for (const Header& h : headers) {
    if (h.name.size() > 4 && h.name.ends_with("-bin")) {
      if (auto decoded = rpc::decode_base64(h.value)) {
        metadata.emplace(h.name, std::move(*decoded));
        continue;
      }
    }
    metadata.emplace(h.name, h.value);
  }
}

const std::string* find_header(const Headers& headers, std::string_view name) {
  for (const Header& h : headers) {
    if (h.name == name) return &h.value;
  }
  return nullptr;
}

// What an open stream holds besides its head, its request's body and its reply: the call, the
// session's stream and nghttp2's (about 3.7 KB measured for a stream answered at once).
constexpr std::size_t call_state_bytes = 4096;

std::size_t bytes_of(const Headers& headers) {
  std::size_t n = 0;
  for (const Header& h : headers) n += h.name.size() + h.value.size();
  return n;
}

// The text of an exception that escaped a handler or its reply's continuation, logged.
std::string escaped_text(std::exception_ptr failure) {
  std::string text = "unknown exception";
  try {
    std::rethrow_exception(std::move(failure));
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
  }
  log::event(log::Level::Error, serving_log_target, "a handler raised an exception", {{"error", log::Display{text}}});
  return text;
}

// A paused reply's continuation for a call that has ended: it finds the call gone and stops.
runtime::Task ended_call_continuation(runtime::Task resume) {
  return [resume = std::move(resume)]() mutable {
    try {
      resume();
    } catch (...) {
      escaped_text(std::current_exception());
    }
  };
}

// A blocking thread whose work gives its turn back takes the work that the hand-over starts, when
// the session was free to run the hand-over on it: the connection's next call then starts without
// waking another thread.
class TurnThread {
 public:
  // Runs `work` on this blocking thread, then, one after another, the work handed to it.
  static void run(runtime::Task work) {
    while (work) {
      runtime::Task next;
      runtime::Task* const outer = std::exchange(next_, &next);
      work();
      next_ = outer;
      work = std::move(next);
    }
  }
  // Around the hand-over of a turn that the work of run() gives back: this thread is free.
  class Freeing {
   public:
    Freeing() : outer_(std::exchange(freeing_, next_)) {}
    ~Freeing() { freeing_ = outer_; }
    Freeing(const Freeing&) = delete;
    Freeing& operator=(const Freeing&) = delete;

   private:
    runtime::Task* const outer_;
  };
  // Takes `work` for this thread when a turn given back on it is being handed over and nothing
  // else has taken it; `work` is left as it was otherwise.
  static bool take(runtime::Task& work) {
    if (!freeing_ || *freeing_) return false;
    *freeing_ = std::move(work);
    return true;
  }

 private:
  static inline thread_local runtime::Task* next_ = nullptr;     // run()'s, while its work runs
  static inline thread_local runtime::Task* freeing_ = nullptr;  // next_, while a hand-over frees the thread
};

// What the session's thread alone touches of a call: the stream's state, its place in its
// connection's turns and what the observer and the stream memory are told.
struct SessionSide {
  enum class State : std::uint8_t { Reading, Waiting, Running, Answered, Closed };
  State state = State::Reading;
  CallTurns::Place place{};
  http2::ServerSession* session = nullptr;  // used from the stream's callbacks only
  std::unique_ptr<RequestScope> scope{};
  rpc::MessageReader reader{max_request_message_size};
  bool have_request = false;
  Clock::time_point started{};
  Clock::time_point last_frame{};
  bool head_sent = false;
  bool trailers_only = false;
  bool cut_off = false;
  std::optional<Status> final_status{};
  std::uint64_t memory_id = 0;                  // while the stream memory follows the call
  std::optional<runtime::Task> continuation{};  // its paused reply's, waiting for a turn
  // Armed from the head until the call is answered, its response head goes out or its stream closes.
  std::unique_ptr<http2::DelayedWork> deadline{};
};

// What the handler's work touches. The session's thread fills in the request while it arrives;
// from the handler's start on (the pool's spawn orders them) the handler's thread owns it, then,
// one after another, the threads of its continuation (each resumed by the one before it).
struct HandlerSide {
  const Method* method = nullptr;
  CallContext::Metadata metadata{};
  std::chrono::system_clock::time_point deadline = std::chrono::system_clock::time_point::max();
  std::unique_ptr<Message> request{};
  bool head_requested = false;
  bool deferred = false;
  std::uint64_t written = 0;
};

// One call: a request stream from its head to its close.
class Call final : public http2::StreamListener,
                   public ReplySink,
                   public StreamMemory::Stream,
                   public std::enable_shared_from_this<Call> {
 public:
  Call(std::shared_ptr<GrpcDispatch::Shared> shared, std::shared_ptr<CallTurns> turns, http2::ServerSession& session,
       std::int32_t id)
      : shared_(std::move(shared)),
        turns_(std::move(turns)),
        hold_(turns_->client_hold()),
        executor_(session.executor()),
        window_(session.window()),
        id_(id) {
    std::lock_guard lock(shared_->mu);
    ++shared_->calls;
  }
  ~Call() override {
    std::lock_guard lock(shared_->mu);
    if (--shared_->calls == 0) shared_->idle.notify_all();
  }

  // On the session's thread, before start(): false when the connection has as many streams open
  // as it may, and the stream is to be refused.
  bool arrive() { return turns_->open(on_session_.place); }

  // On the session's thread, with the request head.
  void start(http2::ServerSession& session, http2::RequestHead head) {
    assert(executor_->is_current());
    on_session_.session = &session;
    on_session_.started = on_session_.last_frame = Clock::now();
    head_bytes_ = bytes_of(head.headers) + head.path.size() + head.authority.size();
    // Followed from here on: a client that holds it back near the memory bound loses it.
    on_session_.memory_id = shared_->memory.add(weak_from_this());
    add_metadata(work_.metadata, head.headers);
    std::optional<std::chrono::nanoseconds> timeout;
    if (const std::string* value = find_header(head.headers, "grpc-timeout")) timeout = read_timeout(*value);
    if (shared_->observer) {
      on_session_.scope =
          shared_->observer->call_started(CallStart{head.path, head.authority, work_.metadata, on_session_.started});
      if (on_session_.scope) span_ = on_session_.scope->span();
    }
    work_.method = find_method(head.path);
    if (work_.method == nullptr) {
      // Names no method: answered at once, the body is never read.
      on_session_.final_status = Status(StatusCode::UNIMPLEMENTED, "");
      report_head(StatusCode::UNIMPLEMENTED);
      on_session_.trailers_only = true;
      on_session_.state = State::Answered;
      session.respond_headers_only(id_,
                                   {{":status", "200"}, {"grpc-status", "12"}, {"content-type", "application/grpc"}});
      return;
    }
    const std::string* content_type = find_header(head.headers, "content-type");
    if (!content_type || !content_type->starts_with("application/grpc")) {
      // Not a gRPC request: a plain HTTP refusal keeps other clients from reading it as success.
      on_session_.state = State::Answered;
      report_head(std::nullopt);
      session.respond_headers_only(id_, {{":status", "415"}});
      return;
    }
    if (const std::string* encoding = find_header(head.headers, "grpc-encoding"); encoding && *encoding != "identity") {
      refuse(session,
             Status(StatusCode::UNIMPLEMENTED, "Content is compressed with `" + *encoding + "` which isn't supported"),
             {{"grpc-accept-encoding", "identity"}});
      return;
    }
    const auto* prototype =
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(request_descriptor(*work_.method));
    work_.request.reset(prototype->New());
    // Only a call that goes on reading its request arms its deadline: one answered at once has none.
    if (timeout) arm_deadline(*timeout);
  }

  void on_data(std::string_view bytes) override {
    assert(executor_->is_current());
    auto& reader = on_session_.reader;
    received_.store(received_.load(std::memory_order_relaxed) + bytes.size(), std::memory_order_relaxed);
    while (on_session_.state == State::Reading && !bytes.empty()) {
      auto fed = reader.feed(bytes);
      if (auto* error = std::get_if<rpc::FramingError>(&fed)) {
        refuse_now(framing_status(*error));
        return;
      }
      bytes.remove_prefix(std::get<std::size_t>(fed));
      if (!reader.has_message()) continue;
      // The first message is the request; later ones are decoded and dropped.
      std::unique_ptr<Message> dropped;
      Message* target = work_.request.get();
      if (on_session_.have_request) {
        dropped.reset(work_.request->New());
        target = dropped.get();
      }
      if (auto decoded = decode_request(reader.message(), *target); !decoded) {
        refuse_now(Status(StatusCode::INTERNAL, decoded.error().message));
        return;
      }
      on_session_.have_request = true;
      reader.next();
    }
    request_buffered_.store(reader.buffered(), std::memory_order_relaxed);
  }

  void on_end(Headers trailers) override {
    assert(executor_->is_current());
    request_open_.store(false, std::memory_order_relaxed);
    if (on_session_.state != State::Reading) return;
    add_metadata(work_.metadata, trailers);
    if (on_session_.reader.in_message())
      return refuse_now(Status(StatusCode::INTERNAL, "Unexpected EOF decoding stream."));
    if (!on_session_.have_request) return refuse_now(Status(StatusCode::INTERNAL, "Missing request message."));
    on_session_.reader = rpc::MessageReader{max_request_message_size};  // what it buffered goes
    request_buffered_.store(0, std::memory_order_relaxed);
    // Started in the connection's turn, after the rest of its input: a reset there costs nothing.
    // A call closes its place before it goes (on_close at the latest), so its place never dangles.
    on_session_.state = State::Waiting;
    turns_->queue(on_session_.place, [weak = weak_from_this()] {
      auto self = weak.lock();
      assert(self && self->on_session_.state == State::Waiting);
      self->run_handler();
    });
  }

  // On the session's thread, or on the thread that ends the session with its connection.
  void on_close(std::uint32_t error_code) override {
    turns_->close(on_session_.place);
    on_session_.state = State::Closed;
    on_session_.deadline.reset();
    cancelled_.request_stop();
    body_->mark_gone();
    // A continuation that waited for its turn finds the call gone and ends it, off this thread.
    if (on_session_.continuation) shared_->pool.spawn(ended_call_continuation(take_continuation()));
    if (on_session_.memory_id) shared_->memory.remove(std::exchange(on_session_.memory_id, 0));
    if (!on_session_.scope) return;
    auto entered = span_.enter();
    CallEnd end{Clock::now(), on_session_.last_frame, std::nullopt, on_session_.trailers_only};
    if (error_code == 0 && !on_session_.cut_off && on_session_.final_status) end.status = on_session_.final_status;
    on_session_.scope->finished(end);
    on_session_.scope.reset();
  }

  // On the handler's thread: the item goes straight into the stream's body.
  bool write(const Message& item) override {
    if (cancelled_.stop_requested()) return false;
    if (!append(item)) return false;
    if (!work_.head_requested) {
      work_.head_requested = true;
      executor_->post([self = shared_from_this()](http2::ServerSession& s) { self->send_head(s); });
    }
    return true;
  }

  std::uint64_t written() const override { return work_.written; }
  std::size_t unsent() const override { return body_->buffered(); }

  bool resume_when_unsent_at_most(std::size_t mark, runtime::Task resume) override {
    // The notice comes on the session's thread, where the continuation waits for its turn.
    auto task = std::make_shared<runtime::Task>(std::move(resume));
    return body_->notify_when_unsent_at_most(mark, [weak = weak_from_this(), shared = shared_, task] {
      if (auto self = weak.lock()) return self->continue_in_turn(std::move(*task));
      shared->pool.spawn(ended_call_continuation(std::move(*task)));
    });
  }

  void note_held(std::size_t bytes) override { held_.store(bytes, std::memory_order_relaxed); }

  // From the stream memory's sweep, on its own thread.
  StreamUse use() const override {
    const std::size_t unsent = body_->buffered();
    StreamUse u;
    u.held = call_state_bytes + head_bytes_ + request_buffered_.load(std::memory_order_relaxed) + unsent +
             held_.load(std::memory_order_relaxed);
    u.moved = received_.load(std::memory_order_relaxed) + body_->taken();
    if (request_open_.load(std::memory_order_relaxed)) {
      // The server reads all a client sends: only the client can end it, once what it sent is read.
      u.client_holds = !window_->reading_input();
    } else if (unsent > 0) {
      u.client_holds = body_->window_shut() || window_->holds_back();
    } else {
      // Nothing of its own waits, yet its client stalls it with the connection's window or its
      // socket: the reply still being made (and what its work holds) could not go either.
      u.client_holds = window_->holds_back();
      if (u.client_holds) u.connection_still_since = window_->still_since();
    }
    u.resetting = reset_requested_.load(std::memory_order_relaxed);
    return u;
  }

  void reset_for_memory(bool idle, std::size_t held, std::chrono::milliseconds still_for) override {
    if (reset_requested_.exchange(true)) return;  // a later sweep came before the session reset it
    log::event(log::Level::Warn, serving_log_target,
               idle ? "resetting a stream whose client has moved no data on it for too long"
                    : "resetting a stream whose client moves its data slowest: streams near their memory bound",
               {{"peer", executor_->peer()},
                {"stream", static_cast<std::uint64_t>(id_)},
                {"held_bytes", static_cast<std::uint64_t>(held)},
                {"still_ms", static_cast<std::uint64_t>(still_for.count())}});
    executor_->post([id = id_](http2::ServerSession& s) { s.reset(id, http2::cancel_error_code); });
  }

  ReplyCompletion defer_completion() override {
    work_.deferred = true;
    return ReplyCompletion([self = shared_from_this()](Status status) { self->handler_done(std::move(status)); });
  }

 private:
  using State = SessionSide::State;

  bool append(const Message& item) {
    const std::size_t size = item.ByteSizeLong();
    const bool appended = body_->append(rpc::message_prefix_size + size, [&](char* p) {
      rpc::write_message_prefix(p, static_cast<std::uint32_t>(size));
      item.SerializeWithCachedSizesToArray(reinterpret_cast<std::uint8_t*>(p + rpc::message_prefix_size));
    });
    if (appended) work_.written += rpc::message_prefix_size + size;
    return appended;
  }

  // The call's deadline, for its handler, from the header's value (none when it is not valid).
  std::optional<std::chrono::nanoseconds> read_timeout(const std::string& value) {
    auto timeout = rpc::parse_grpc_timeout(value);
    if (!timeout) {
      log::event(log::Level::Trace, serving_log_target, "Error parsing `grpc-timeout` header " + quoted(value));
      return std::nullopt;
    }
    work_.deadline =
        std::chrono::system_clock::now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(*timeout);
    return timeout;
  }

  void arm_deadline(std::chrono::nanoseconds timeout) {
    on_session_.deadline = executor_->post_after(timeout, [weak = weak_from_this()](http2::ServerSession& s) {
      if (auto self = weak.lock()) self->deadline_passed(s);
    });
  }

  // Before the response head the deadline ends the call; after it, it cuts nothing off.
  void deadline_passed(http2::ServerSession& session) {
    assert(executor_->is_current());
    on_session_.deadline.reset();
    if (on_session_.head_sent || on_session_.state == State::Closed || on_session_.state == State::Answered) return;
    turns_->withdraw(on_session_.place);  // a call still waiting for its turn never gets it
    on_session_.cut_off = true;
    on_session_.state = State::Answered;
    cancelled_.request_stop();
    body_->mark_gone();
    Headers headers{{":status", "200"}, {"content-type", "application/grpc"}};
    append_status(headers, Status(StatusCode::CANCELLED, "Timeout expired"));
    session.respond_headers_only(id_, headers);
  }

  // Ends the call with a trailers-only answer before its handler ran.
  void refuse(http2::ServerSession& session, const Status& status, Headers metadata = {}) {
    on_session_.state = State::Answered;
    work_.request.reset();
    answer_trailers_only(session, status, std::move(metadata));
  }
  // From the stream's callbacks, which run on the session's thread while the stream is open.
  void refuse_now(const Status& status) { refuse(*on_session_.session, status); }

  void answer_trailers_only(http2::ServerSession& session, const Status& status, Headers metadata) {
    if (on_session_.state == State::Closed || on_session_.cut_off) return;
    on_session_.deadline.reset();  // answered: nothing left for it to cut off
    on_session_.final_status = status;
    on_session_.trailers_only = true;
    report_head(status.error_code());
    Headers headers{{":status", "200"}, {"content-type", "application/grpc"}};
    for (auto& h : metadata) headers.push_back(std::move(h));
    append_status(headers, status);
    session.respond_headers_only(id_, headers);
  }

  void run_handler() {
    on_session_.state = State::Running;
    start_in_turn([self = shared_from_this()] { self->handle(); });
  }

  // On the session's thread: the paused reply goes on once the connection has a turn for it.
  void continue_in_turn(runtime::Task resume) {
    assert(executor_->is_current());
    on_session_.continuation = std::move(resume);
    // A call that is gone ends at once, without a turn.
    if (on_session_.state == State::Closed || body_->gone())
      return shared_->pool.spawn(ended_call_continuation(take_continuation()));
    turns_->queue(on_session_.place, [weak = weak_from_this()] {
      auto self = weak.lock();
      assert(self && self->on_session_.continuation);
      self->start_in_turn([self, resume = self->take_continuation()]() mutable {
        try {
          resume();
        } catch (...) {
          self->handler_done(self->escaped(std::current_exception()));
        }
        self->turn_done(std::nullopt, false);
      });
    });
    turns_->start_ready();
  }

  runtime::Task take_continuation() {
    runtime::Task resume = std::move(*on_session_.continuation);
    on_session_.continuation.reset();
    return resume;
  }

  // On the session's thread, for work that holds a turn: on the blocking thread that freed one,
  // when it is free to take it, else on another.
  void start_in_turn(runtime::Task work) {
    runtime::Task in_span = [span = span_, work = std::move(work)]() mutable {
      auto entered = span.enter();
      work();
    };
    if (!TurnThread::take(in_span))
      shared_->pool.spawn([in_span = std::move(in_span)]() mutable { TurnThread::run(std::move(in_span)); });
  }

  // On a blocking-pool thread.
  void handle() {
    // A call that ended while it waited for a thread never starts.
    if (cancelled_.stop_requested()) {
      work_.request.reset();
      return turn_done(std::nullopt, false);
    }
    std::optional<Status> status;
    try {
      status = run_operation();
    } catch (...) {
      work_.request.reset();
      status = escaped(std::current_exception());
    }
    const bool wrote = status && work_.head_requested;
    // Outside the handler's scopes, which the connection's next call must not start under.
    turn_done(std::move(status), wrote);
  }

  // The handler, within the call's cancellation scope; its status when its return ends the call,
  // none when its continuation does (which then owns what the handler's side holds).
  std::optional<Status> run_operation() {
    CancellationScope cancellation(cancelled_.get_token());
    ClientHoldScope holding(hold_);
    CallContext call(std::move(work_.metadata), work_.deadline, cancelled_.get_token(), span_);
    std::unique_ptr<Message> unary_reply;
    Status status = invoke(*work_.method, *shared_->handler, call, *work_.request, *this, unary_reply);
    work_.request.reset();
    if (work_.deferred) return std::nullopt;
    if (work_.method->kind == MethodKind::Unary && status.ok() && !cancelled_.stop_requested()) {
      append(*unary_reply);
      work_.head_requested = true;
    }
    return status;
  }

  // On the thread of work that held a turn once it has returned (the handler, or its reply's
  // continuation): the turn goes to the connection's next work, though the reply may still be going
  // out; with its status when the return ends the call.
  void turn_done(std::optional<Status>&& status, bool wrote) { end_on_session(std::move(status), wrote, true); }

  // On the thread of the handler's continuation, which ends the call; the work that brings it gives
  // its turn back when it returns.
  void handler_done(Status status) { end_on_session(std::move(status), work_.head_requested, false); }

  // The thread that brings the end does the session's part itself when the session is free, so a
  // unary call wakes no other thread; once its turn is given back, the thread is free for the next.
  void end_on_session(std::optional<Status>&& status, bool wrote, bool frees_turn) {
    std::optional<TurnThread::Freeing> freeing;
    if (frees_turn) freeing.emplace();
    if (!status) {
      executor_->run_or_post([self = shared_from_this()](http2::ServerSession&) { self->turns_->release(); });
      return;
    }
    executor_->run_or_post(
        [self = shared_from_this(), status = std::move(*status), wrote, frees_turn](http2::ServerSession& s) {
          self->complete(s, status, wrote);
          if (frees_turn) self->turns_->release();
        });
  }

  // On the session's thread, once the handler has returned.
  // The first end counts: a continuation's completion that ends a call an exception ended is dropped.
  void complete(http2::ServerSession& session, const Status& status, bool wrote) {
    assert(executor_->is_current());
    if (on_session_.state == State::Closed || on_session_.state == State::Answered || on_session_.cut_off) return;
    on_session_.state = State::Answered;
    if (!wrote && !status.ok()) return answer_trailers_only(session, status, {});
    // An empty stream still gets a head of its own before its trailers.
    if (!on_session_.head_sent) send_head(session);
    on_session_.final_status = status;
    Headers trailers;
    append_status(trailers, status);
    on_session_.last_frame = Clock::now();
    body_->finish(std::move(trailers));
  }

  void send_head(http2::ServerSession& session) {
    assert(executor_->is_current());
    if (on_session_.head_sent || on_session_.state == State::Closed || on_session_.cut_off) return;
    on_session_.head_sent = true;
    on_session_.deadline.reset();  // past the head, the deadline cuts nothing off
    report_head(std::nullopt);
    session.respond(id_, {{":status", "200"}, {"content-type", "application/grpc"}}, body_);
  }

  void report_head(std::optional<StatusCode> status) {
    on_session_.last_frame = Clock::now();
    if (!on_session_.scope) return;
    auto entered = span_.enter();
    on_session_.scope->response_head(ResponseHead{on_session_.last_frame, status});
  }

  // On the thread of the handler or its continuation, from which `failure` escaped: the call ends
  // with it, and what the handler left under way stops.
  Status escaped(std::exception_ptr failure) {
    cancelled_.request_stop();
    return Status(StatusCode::INTERNAL, "Internal Error: " + escaped_text(std::move(failure)));
  }

  // Shared by both sides: set when the call is made (the span at its start) and then only read,
  // or safe from any thread.
  const std::shared_ptr<GrpcDispatch::Shared> shared_;
  const std::shared_ptr<CallTurns> turns_;  // the connection's: only where the session's work runs
  const std::shared_ptr<ClientHold> hold_;  // the connection's, from its turns
  const std::shared_ptr<http2::SessionExecutor> executor_;
  const std::shared_ptr<const http2::ConnectionWindow> window_;
  const std::int32_t id_;
  log::Span span_;
  std::shared_ptr<http2::ResponseBody> body_ = std::make_shared<http2::ResponseBody>(
      [executor = executor_, id = id_] { executor->post([id](http2::ServerSession& s) { s.resume(id); }); });
  std::stop_source cancelled_;
  // What the sweep of the stream memory reads: what the handler still holds besides the body
  // (ReplySink::note_held), and, written on the session's thread, the request's state.
  std::atomic<std::size_t> held_{0};
  std::size_t head_bytes_ = 0;  // set before the sweep follows the call
  std::atomic<bool> request_open_{true};
  std::atomic<std::uint64_t> received_{0};
  std::atomic<std::size_t> request_buffered_{0};
  std::atomic<bool> reset_requested_{false};  // by the sweep

  SessionSide on_session_;
  HandlerSide work_;
};

// The calls of one connection.
class ConnectionDispatch final : public http2::Application {
 public:
  explicit ConnectionDispatch(std::shared_ptr<GrpcDispatch::Shared> shared)
      : shared_(std::move(shared)), turns_(std::make_shared<CallTurns>(shared_->turns)) {}

  std::shared_ptr<http2::StreamListener> on_request(http2::ServerSession& session, std::int32_t stream_id,
                                                    http2::RequestHead head) override {
    auto call = std::make_shared<Call>(shared_, turns_, session, stream_id);
    if (!call->arrive()) {
      // Not processed: the client may send it again once it has fewer streams open.
      session.reset(stream_id, http2::refused_stream_error_code);
      return nullptr;
    }
    call->start(session, std::move(head));
    return call;
  }

  void on_input_end(http2::ServerSession&) override { turns_->start_ready(); }

  // No new work for a client that takes nothing, not even a database connection for the calls it
  // has running; its waiting calls start once it takes some.
  void on_peer_holds_back(http2::ServerSession&, bool holds_back) override { turns_->hold(holds_back); }

 private:
  const std::shared_ptr<GrpcDispatch::Shared> shared_;
  const std::shared_ptr<CallTurns> turns_;
};

}  // namespace

GrpcDispatch::GrpcDispatch(std::shared_ptr<const BoreholeService> handler, runtime::BlockingPool& pool,
                           std::shared_ptr<CallObserver> observer, const StreamLimits& limits, const TurnLimits& turns)
    : shared_(std::make_shared<Shared>(std::move(handler), pool, std::move(observer), limits, turns)) {}

std::unique_ptr<http2::Application> GrpcDispatch::make_application() {
  return std::make_unique<ConnectionDispatch>(shared_);
}

void GrpcDispatch::wait_idle() {
  std::unique_lock lock(shared_->mu);
  shared_->idle.wait(lock, [&] { return shared_->calls == 0; });
}

}  // namespace tvk::dispatch
