#include "server/dispatch/dispatch_service.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <google/protobuf/message.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>

#include "helpers/runtime/blocking_pool.h"
#include "server/dispatch/borehole_service.h"
#include "server/dispatch/call_observer.h"
#include "server/dispatch/method_table.h"
#include "server/dispatch/request_decoder.h"

namespace tvk::dispatch {

namespace {

using google::protobuf::Message;

// Runs one method's handler operation on its decoded request. A unary operation's reply is
// handed out through `unary_reply`; a streaming one writes into `sink`.
using Invoker = grpc::Status (*)(const BoreholeService& service, CallContext& call, const Message& request,
                                 ReplySink& sink, std::unique_ptr<Message>& unary_reply);

template <class Op>
struct Operation;
template <class Req, class Out>
struct Operation<grpc::Status (BoreholeService::*)(CallContext&, const Req&, Out&) const> {
  using Request = Req;
  using Output = Out;  // the reply message, or the ReplyStream of a streaming method
};

template <class T>
constexpr bool is_reply_stream = false;
template <class Item>
constexpr bool is_reply_stream<ReplyStream<Item>> = true;

template <auto Op>
grpc::Status invoke(const BoreholeService& service, CallContext& call, const Message& request,
                    ReplySink& sink, std::unique_ptr<Message>& unary_reply) {
  using Types = Operation<decltype(Op)>;
  const auto& typed_request = static_cast<const typename Types::Request&>(request);
  if constexpr (is_reply_stream<typename Types::Output>) {
    typename Types::Output stream(sink);
    return (service.*Op)(call, typed_request, stream);
  } else {
    auto reply = std::make_unique<typename Types::Output>();
    grpc::Status status = (service.*Op)(call, typed_request, *reply);
    unary_reply = std::move(reply);
    return status;
  }
}

// Indexed like methods().
constexpr Invoker invokers[method_count] = {
    &invoke<&BoreholeService::list_supported_languages>,
    &invoke<&BoreholeService::get_borehole_count>,
    &invoke<&BoreholeService::list_boreholes>,
    &invoke<&BoreholeService::list_borehole_translations>,
    &invoke<&BoreholeService::get_borehole_metadata>,
    &invoke<&BoreholeService::list_layers>,
    &invoke<&BoreholeService::list_layer_translations>,
    &invoke<&BoreholeService::list_layers_with_path>,
    &invoke<&BoreholeService::list_boreholes_on_line_string>,
    &invoke<&BoreholeService::list_boreholes_by_filter>,
    &invoke<&BoreholeService::list_boreholes_with_layers>,
    &invoke<&BoreholeService::list_boreholes_with_layers_with_path>,
    &invoke<&BoreholeService::list_logs_for_boreholes>,
    &invoke<&BoreholeService::get_log_values_for_boreholes>,
    &invoke<&BoreholeService::get_log_overview>,
    &invoke<&BoreholeService::get_lithology_textures>,
    &invoke<&BoreholeService::get_stratigraphy_data>,
    &invoke<&BoreholeService::get_lithology_data>,
    &invoke<&BoreholeService::export_las>,
    &invoke<&BoreholeService::export_csv>,
    &invoke<&BoreholeService::export_all>,
};

// One buffer reserved at the exact encoded length, written in one pass.
grpc::ByteBuffer serialize(const Message& message) {
  grpc::Slice slice(message.ByteSizeLong());
  message.SerializeWithCachedSizesToArray(const_cast<std::uint8_t*>(slice.begin()));
  return grpc::ByteBuffer(&slice, 1);
}

std::string too_large_text(std::size_t size) {
  return "Error, decoded message length too large: found " + std::to_string(size) +
         " bytes, the limit is: " + std::to_string(max_request_message_size) + " bytes";
}

}  // namespace

class DispatchService::Impl {
 public:
  Impl(std::shared_ptr<const BoreholeService> h, runtime::BlockingPool& p, std::shared_ptr<CallObserver> o,
       std::size_t threads)
      : handler(std::move(h)), pool(p), observer(std::move(o)), thread_count(std::max<std::size_t>(1, threads)) {}
  ~Impl() { stop(); }

  void register_with(grpc::ServerBuilder& builder);
  void start();
  void stop();

  // A call object came or went; stop() waits for the last one to go.
  void call_created() {
    std::lock_guard lock(calls_mutex);
    ++live_calls;
  }
  void call_released() {
    std::lock_guard lock(calls_mutex);
    if (--live_calls == 0) no_calls.notify_all();
  }

  const std::shared_ptr<const BoreholeService> handler;
  runtime::BlockingPool& pool;
  const std::shared_ptr<CallObserver> observer;
  const std::size_t thread_count;
  grpc::AsyncGenericService generic;

 private:
  std::vector<std::unique_ptr<grpc::ServerCompletionQueue>> queues_;
  std::vector<std::thread> threads_;
  std::mutex calls_mutex;
  std::condition_variable no_calls;
  std::size_t live_calls = 0;
};

namespace {

// How much of a reply stream may wait for the transport before the handler is held back.
constexpr std::size_t max_queued_items = 1024;
constexpr std::size_t max_queued_bytes = 1 << 20;

class Call;

// The steps whose completions come back through the call's completion queue.
enum class Step : std::uint8_t { Arrived, Read, Write, Head, Finish, Done };
constexpr std::size_t step_count = 6;

struct Tag {
  Call* call;
  Step step;
};

// One call, from its arrival to its release. Its completions are taken, one after the other, by
// the one thread that drives its completion queue; the handler runs on a blocking-pool thread and
// queues its replies, and the queue thread sends them one write after the other.
class Call final : public ReplySink {
 public:
  Call(DispatchService::Impl& service, grpc::ServerCompletionQueue& queue)
      : service_(service), queue_(queue), stream_(&context_) {
    for (std::size_t i = 0; i < step_count; ++i) tags_[i] = Tag{this, static_cast<Step>(i)};
    service_.call_created();
    // Must be asked before the call is requested; it comes back once the call has ended, and
    // tells a cancelled call from a finished one.
    context_.AsyncNotifyWhenDone(tag(Step::Done));
    service_.generic.RequestCall(&context_, &stream_, &queue_, &queue_, tag(Step::Arrived));
  }

  void on_completion(Step step, bool ok) {
    switch (step) {
      case Step::Arrived: return arrived(ok);
      case Step::Read: return read_done(ok);
      case Step::Write: return write_done(ok);
      case Step::Head: return head_sent();
      case Step::Finish: return release_step([&] { --outstanding_; });
      case Step::Done: return call_done();
    }
  }

  // Queues the item for the transport and returns at once while the queue has room; blocks
  // while it is full (back-pressure). One write is in flight at a time; its completion starts the
  // next, so the handler's thread and the queue's do not hand over per item.
  bool write(const Message& item) override {
    grpc::ByteBuffer buffer = serialize(item);
    std::unique_lock lock(mutex_);
    if (!head_reported_) {
      if (gone_) return false;
      lock.unlock();
      report_head(std::nullopt);  // the first item goes out with the head
      lock.lock();
    }
    write_finished_.wait(lock, [&] {
      const bool room = gone_ || pending_.empty() ||
                        (pending_.size() < max_queued_items && pending_bytes_ + buffer.Length() <= max_queued_bytes);
      held_back_ = !room;
      return room;
    });
    if (gone_) return false;
    wrote_any_ = true;
    if (writing_) {
      pending_bytes_ += buffer.Length();
      pending_.push_back(std::move(buffer));
      return true;
    }
    writing_ = true;
    ++outstanding_;
    in_flight_ = std::move(buffer);
    lock.unlock();
    stream_.Write(in_flight_, tag(Step::Write));
    return true;
  }

 private:
  void* tag(Step step) { return &tags_[static_cast<std::size_t>(step)]; }

  void arrived(bool ok) {
    if (!ok) {
      // The server is shutting down: no call came, and none will.
      service_.call_released();
      delete this;
      return;
    }
    new Call(service_, queue_);  // the next call of this queue
    {
      std::lock_guard lock(mutex_);
      arrived_ = true;
    }
    started_ = last_frame_ = Clock::now();
    for (const auto& [key, value] : context_.client_metadata()) {
      metadata_.emplace(std::string(key.data(), key.size()), std::string(value.data(), value.size()));
    }
    if (service_.observer) {
      scope_ = service_.observer->call_started(
          CallStart{context_.method(), context_.host(), metadata_, started_});
      if (scope_) span_ = scope_->span();
    }
    method_ = find_method(context_.method());
    if (method_ == nullptr) {
      // Names no method: answered at once, the body is never read.
      finish(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, ""));
      return;
    }
    const auto* prototype =
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(request_descriptor(*method_));
    request_.reset(prototype->New());
    start_read();
  }

  void start_read() {
    {
      std::lock_guard lock(mutex_);
      ++outstanding_;
    }
    stream_.Read(&read_buffer_, tag(Step::Read));
  }

  void read_done(bool ok) {
    release_step([&] { --outstanding_; }, [&] {
      if (!ok) {
        // The body has ended, or the call is gone: then the handler is not started at all.
        if (cancelled_->load(std::memory_order_acquire)) {
          finish(grpc::Status::CANCELLED, false);
        } else if (!have_request_) {
          finish(grpc::Status(grpc::StatusCode::INTERNAL, "Missing request message."));
        } else {
          run_handler();
        }
        return;
      }
      if (auto refusal = take_message()) {
        finish(*refusal);
        return;
      }
      start_read();
    });
  }

  void write_done(bool ok) {
    std::unique_lock lock(mutex_);
    last_frame_ = Clock::now();
    if (!ok) mark_gone();  // a write fails only when the call is gone
    if (gone_) {
      // Nothing more goes out to a call that is gone.
      pending_.clear();
      pending_bytes_ = 0;
    }
    if (pending_.empty()) {
      writing_ = false;
      --outstanding_;
      write_finished_.notify_all();
      const bool release = releasable();
      lock.unlock();
      if (release) this->release();
      return;
    }
    in_flight_ = std::move(pending_.front());
    pending_.pop_front();
    pending_bytes_ -= in_flight_.Length();
    // A held-back handler is woken once half the queue is free, not at every item: waking it
    // per item makes the two threads take turns.
    if (held_back_ && pending_.size() <= max_queued_items / 2 && pending_bytes_ <= max_queued_bytes / 2) {
      held_back_ = false;
      write_finished_.notify_all();
    }
    // More queued items follow this one: let the transport gather them into fewer frames. The
    // last of a burst goes without the hint, so nothing waits in gRPC's buffer.
    grpc::WriteOptions options;
    if (!pending_.empty()) options.set_buffer_hint();
    lock.unlock();
    stream_.Write(in_flight_, options, tag(Step::Write));
  }

  // The head of an empty stream went out (or the call is gone): now its trailers.
  void head_sent() {
    release_step([&] { --outstanding_; }, [&] { finish(head_then_status_); });
  }

  void call_done() {
    release_step([&] {
      done_ = true;
      if (context_.IsCancelled()) {
        // No trailers reached the client, whether or not they were sent.
        mark_gone();
        cut_off_ = true;
      }
    });
  }

  // Changes the call's state under the lock, then runs `next`, and releases the call when
  // nothing of it is left. While `next` runs, the handler's thread cannot release it.
  template <class Change, class Next>
  void release_step(Change change, Next next) {
    {
      std::lock_guard lock(mutex_);
      change();
      ++steps_running_;
    }
    next();
    {
      std::lock_guard lock(mutex_);
      --steps_running_;
      if (!releasable()) return;
    }
    release();
  }
  template <class Change>
  void release_step(Change change) {
    release_step(change, [] {});
  }

  // Nothing outstanding, the end heard, no handler and no step still running.
  bool releasable() const {
    return arrived_ && done_ && outstanding_ == 0 && !handler_running_ && steps_running_ == 0;
  }

  void mark_gone() {
    gone_ = true;
    cancelled_->store(true, std::memory_order_release);
    write_finished_.notify_all();
  }

  void release() {
    if (scope_) {
      auto entered = span_.enter();
      CallEnd end{Clock::now(), last_frame_, std::nullopt, trailers_only_};
      if (!cut_off_) end.status = final_status_;
      scope_->finished(end);
    }
    DispatchService::Impl& service = service_;
    delete this;
    service.call_released();
  }

  // Checks and decodes the message just read; the first one is the request, later ones are
  // decoded and dropped. Returns the refusal that ends the call, if any.
  std::optional<grpc::Status> take_message() {
    const std::size_t size = read_buffer_.Length();
    if (size > max_request_message_size) {
      return grpc::Status(grpc::StatusCode::OUT_OF_RANGE, too_large_text(size));
    }
    grpc::Slice slice;
    if (!read_buffer_.TrySingleSlice(&slice).ok() && !read_buffer_.DumpToSingleSlice(&slice).ok()) {
      return grpc::Status(grpc::StatusCode::INTERNAL, "failed to read the request message");
    }
    std::string_view bytes(reinterpret_cast<const char*>(slice.begin()), slice.size());
    read_buffer_.Clear();
    std::unique_ptr<Message> dropped;
    Message* target = request_.get();
    if (have_request_) {
      dropped.reset(request_->New());
      target = dropped.get();
    }
    if (auto decoded = decode_request(bytes, *target); !decoded) {
      return grpc::Status(grpc::StatusCode::INTERNAL, decoded.error().message);
    }
    have_request_ = true;
    return std::nullopt;
  }

  void run_handler() {
    {
      std::lock_guard lock(mutex_);
      handler_running_ = true;
    }
    auto entered = span_.enter();  // the pool enters the span current at spawn around the task
    service_.pool.spawn([this] {
      CallContext call(std::move(metadata_), context_.deadline(), cancelled_, span_);
      std::unique_ptr<Message> unary_reply;
      grpc::Status status = invokers[method_->index](*service_.handler, call, *request_, *this, unary_reply);
      request_.reset();
      complete(status, std::move(unary_reply));
      release_step([&] { handler_running_ = false; });
    });
  }

  // Ends the call with the handler's outcome.
  void complete(const grpc::Status& status, std::unique_ptr<Message> unary_reply) {
    if (method_->kind == MethodKind::Unary) {
      if (!status.ok()) {
        finish(status);
        return;
      }
      reply_buffer_ = serialize(*unary_reply);
      report_head(std::nullopt);
      final_status_ = status;
      {
        std::lock_guard lock(mutex_);
        finish_called_ = true;
        ++outstanding_;
      }
      stream_.WriteAndFinish(reply_buffer_, grpc::WriteOptions(), status, tag(Step::Finish));
      return;
    }
    bool gone = false;
    {
      // Everything queued goes out before the trailers (on a call that is gone, the write in
      // flight still comes back, and quickly): the trailers never overlap a write.
      std::unique_lock lock(mutex_);
      write_finished_.wait(lock, [&] { return !writing_; });
      gone = gone_;
    }
    if (gone) {
      finish(status, false);  // nothing reaches the client now
      return;
    }
    if (status.ok() && !wrote_any_) {
      // An empty stream: a head of its own, then the trailers (else gRPC answers with trailers
      // alone).
      if (!head_reported_) report_head(std::nullopt);
      head_then_status_ = status;
      {
        std::lock_guard lock(mutex_);
        ++outstanding_;
      }
      stream_.SendInitialMetadata(tag(Step::Head));
      return;
    }
    finish(status);
  }

  // Sends the trailers. `report` false: the call is already gone, and it gets no response head.
  void finish(const grpc::Status& status, bool report = true) {
    if (!head_reported_ && report) {
      trailers_only_ = true;
      report_head(status.error_code());
    }
    final_status_ = status;
    {
      std::lock_guard lock(mutex_);
      finish_called_ = true;
      ++outstanding_;
    }
    stream_.Finish(status, tag(Step::Finish));
  }

  void report_head(std::optional<grpc::StatusCode> status) {
    head_reported_ = true;
    last_frame_ = Clock::now();
    if (!scope_) return;
    auto entered = span_.enter();
    scope_->response_head(ResponseHead{last_frame_, status});
  }

  DispatchService::Impl& service_;
  grpc::ServerCompletionQueue& queue_;
  grpc::GenericServerContext context_;
  grpc::GenericServerAsyncReaderWriter stream_;
  Tag tags_[step_count];

  const Method* method_ = nullptr;
  CallContext::Metadata metadata_;
  std::unique_ptr<RequestScope> scope_;
  log::Span span_;

  grpc::ByteBuffer read_buffer_;
  std::unique_ptr<Message> request_;
  bool have_request_ = false;
  grpc::ByteBuffer reply_buffer_;
  grpc::Status head_then_status_;

  // The steps of a call follow each other, so these are touched by one thread at a time.
  Clock::time_point started_;
  Clock::time_point last_frame_;
  bool head_reported_ = false;
  bool trailers_only_ = false;
  bool wrote_any_ = false;
  grpc::Status final_status_;

  std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
  std::mutex mutex_;  // guards what the queue thread and the handler's thread both change
  std::condition_variable write_finished_;  // a write completed, or the call is gone
  grpc::ByteBuffer in_flight_;
  std::deque<grpc::ByteBuffer> pending_;
  std::size_t pending_bytes_ = 0;
  bool writing_ = false;
  bool held_back_ = false;  // the handler waits for room in the queue
  bool gone_ = false;
  bool finish_called_ = false;
  bool cut_off_ = false;
  // What keeps the call alive: operations whose completions have not come back, the handler,
  // a step still running on the queue thread, and the end not yet heard.
  bool arrived_ = false;
  bool done_ = false;
  bool handler_running_ = false;
  int outstanding_ = 0;
  int steps_running_ = 0;
};

// Takes the completions of one queue until it is shut down and drained.
void drive(grpc::ServerCompletionQueue& queue) {
  void* tag = nullptr;
  bool ok = false;
  while (queue.Next(&tag, &ok)) {
    auto* t = static_cast<Tag*>(tag);
    t->call->on_completion(t->step, ok);
  }
}

}  // namespace

void DispatchService::Impl::register_with(grpc::ServerBuilder& builder) {
  apply_server_settings(builder);
  builder.RegisterAsyncGenericService(&generic);
  for (std::size_t i = 0; i < thread_count; ++i) queues_.push_back(builder.AddCompletionQueue());
}

void DispatchService::Impl::start() {
  for (auto& queue : queues_) {
    new Call(*this, *queue);
    threads_.emplace_back([&q = *queue] { drive(q); });
  }
}

void DispatchService::Impl::stop() {
  if (threads_.empty()) return;
  {
    // The server is shut down: every call is ended or cancelled, and goes once its handler is
    // back. A queue takes no operation after its shutdown, so it waits for them.
    std::unique_lock lock(calls_mutex);
    no_calls.wait(lock, [&] { return live_calls == 0; });
  }
  for (auto& queue : queues_) queue->Shutdown();
  for (auto& thread : threads_) thread.join();
  threads_.clear();
}

void apply_server_settings(grpc::ServerBuilder& builder) {
  builder.SetMaxReceiveMessageSize(transport_receive_limit);
  builder.SetMaxSendMessageSize(-1);
  builder.SetCompressionAlgorithmSupportStatus(GRPC_COMPRESS_GZIP, false);
  builder.SetCompressionAlgorithmSupportStatus(GRPC_COMPRESS_DEFLATE, false);
}

DispatchService::DispatchService(std::shared_ptr<const BoreholeService> handler, runtime::BlockingPool& pool,
                                 std::shared_ptr<CallObserver> observer, std::size_t threads)
    : impl_(std::make_unique<Impl>(std::move(handler), pool, std::move(observer), threads)) {}

DispatchService::~DispatchService() = default;

void DispatchService::register_with(grpc::ServerBuilder& builder) { impl_->register_with(builder); }

void DispatchService::start() { impl_->start(); }

void DispatchService::stop() { impl_->stop(); }

}  // namespace tvk::dispatch
