#include "server/dispatch/dispatch_service.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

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

class DispatchService::Impl final : public grpc::CallbackGenericService {
 public:
  Impl(std::shared_ptr<const BoreholeService> h, runtime::BlockingPool& p, std::shared_ptr<CallObserver> o)
      : handler(std::move(h)), pool(p), observer(std::move(o)) {}

  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* context) override;

  const std::shared_ptr<const BoreholeService> handler;
  runtime::BlockingPool& pool;
  const std::shared_ptr<CallObserver> observer;
};

namespace {

// How much of a reply stream may wait for the transport before the handler is held back.
constexpr std::size_t max_queued_items = 1024;
constexpr std::size_t max_queued_bytes = 1 << 20;

// One call, from its arrival to OnDone. Reading and decoding run on gRPC's threads; the handler
// queues its replies on a blocking-pool thread; gRPC's threads send them one after the other.
class Call final : public grpc::ServerGenericBidiReactor, public ReplySink {
 public:
  Call(DispatchService::Impl& service, grpc::GenericCallbackServerContext& context)
      : context_(context),
        handler_(service.handler),
        pool_(service.pool),
        started_(Clock::now()),
        last_frame_(started_) {
    for (const auto& [key, value] : context.client_metadata()) {
      metadata_.emplace(std::string(key.data(), key.size()), std::string(value.data(), value.size()));
    }
    if (service.observer) {
      scope_ =
          service.observer->call_started(CallStart{context.method(), context.host(), metadata_, started_});
      if (scope_) span_ = scope_->span();
    }
    method_ = find_method(context.method());
    if (method_ == nullptr) {
      // Names no method: answered at once, the body is never read.
      finish(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, ""));
      return;
    }
    const auto* prototype =
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(request_descriptor(*method_));
    request_.reset(prototype->New());
    StartRead(&read_buffer_);
  }

  void OnReadDone(bool ok) override {
    if (!ok) {
      // The body has ended, or the call is gone: then the handler is not started at all.
      if (cancelled_->load(std::memory_order_acquire)) {
        finish(grpc::Status::CANCELLED);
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
    StartRead(&read_buffer_);
  }

  void OnWriteDone(bool ok) override {
    std::unique_lock lock(mutex_);
    last_frame_ = Clock::now();
    if (!ok) {
      // A write fails only when the call is gone; say so before OnCancel does.
      gone_ = true;
      cancelled_->store(true, std::memory_order_release);
      pending_.clear();
      pending_bytes_ = 0;
    }
    if (pending_.empty()) {
      writing_ = false;
      write_finished_.notify_all();
      return;
    }
    in_flight_ = std::move(pending_.front());
    pending_.pop_front();
    pending_bytes_ -= in_flight_.Length();
    // More queued items follow this one: let the transport gather them into fewer frames. The
    // last of a burst goes without the hint, so nothing waits in gRPC's buffer.
    grpc::WriteOptions options;
    if (!pending_.empty()) options.set_buffer_hint();
    // A held-back handler is woken once half the queue is free, not at every item: waking it
    // per item makes the two threads take turns.
    if (held_back_ && pending_.size() <= max_queued_items / 2 && pending_bytes_ <= max_queued_bytes / 2) {
      held_back_ = false;
      write_finished_.notify_all();
    }
    lock.unlock();
    StartWrite(&in_flight_, options);
  }

  void OnCancel() override {
    cancelled_->store(true, std::memory_order_release);
    std::lock_guard lock(mutex_);
    gone_ = true;
    if (!finish_called_) cut_off_ = true;
  }

  void OnDone() override {
    if (scope_) {
      auto entered = span_.enter();
      CallEnd end{Clock::now(), last_frame_, std::nullopt, trailers_only_};
      if (!cut_off_) end.status = final_status_;
      scope_->finished(end);
    }
    delete this;
  }

  // Queues the item for the transport and returns at once while the queue has room; blocks
  // while it is full (back-pressure). One write is in flight at a time; OnWriteDone starts the
  // next, so the handler's thread and gRPC's do not hand over per item.
  bool write(const Message& item) override {
    grpc::ByteBuffer buffer = serialize(item);
    if (!head_reported_) report_head(std::nullopt);
    std::unique_lock lock(mutex_);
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
    in_flight_ = std::move(buffer);
    lock.unlock();
    StartWrite(&in_flight_);  // not under the lock: the completion may run on any thread
    return true;
  }

 private:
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
    auto entered = span_.enter();  // the pool enters the span current at spawn around the task
    pool_.spawn([this] {
      CallContext call(std::move(metadata_), context_.deadline(), cancelled_, span_);
      std::unique_ptr<Message> unary_reply;
      grpc::Status status = invokers[method_->index](*handler_, call, *request_, *this, unary_reply);
      request_.reset();
      complete(status, std::move(unary_reply));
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
      mark_finish_called();
      StartWriteAndFinish(&reply_buffer_, grpc::WriteOptions(), status);
      return;
    }
    {
      // Everything queued goes out before the trailers.
      std::unique_lock lock(mutex_);
      write_finished_.wait(lock, [&] { return !writing_ || gone_; });
    }
    if (status.ok() && !wrote_any_) {
      // An empty stream: a head of its own, then the trailers.
      bool gone = false;
      {
        std::lock_guard lock(mutex_);
        gone = gone_;
      }
      if (!gone) StartSendInitialMetadata();
      report_head(std::nullopt);
    }
    finish(status);
  }

  void finish(const grpc::Status& status) {
    if (!head_reported_) {
      trailers_only_ = true;
      report_head(status.error_code());
    }
    final_status_ = status;
    mark_finish_called();
    Finish(status);
  }

  void mark_finish_called() {
    std::lock_guard lock(mutex_);
    finish_called_ = true;
  }

  void report_head(std::optional<grpc::StatusCode> status) {
    head_reported_ = true;
    last_frame_ = Clock::now();
    if (!scope_) return;
    auto entered = span_.enter();
    scope_->response_head(ResponseHead{last_frame_, status});
  }

  grpc::GenericCallbackServerContext& context_;
  const std::shared_ptr<const BoreholeService> handler_;
  runtime::BlockingPool& pool_;
  const Method* method_ = nullptr;
  CallContext::Metadata metadata_;
  std::unique_ptr<RequestScope> scope_;
  log::Span span_;

  grpc::ByteBuffer read_buffer_;
  std::unique_ptr<Message> request_;
  bool have_request_ = false;
  grpc::ByteBuffer reply_buffer_;

  // The steps of a call follow each other, so these are touched by one thread at a time.
  const Clock::time_point started_;
  Clock::time_point last_frame_;
  bool head_reported_ = false;
  bool trailers_only_ = false;
  bool wrote_any_ = false;
  grpc::Status final_status_;

  std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
  std::mutex mutex_;  // guards what OnWriteDone and OnCancel change
  std::condition_variable write_finished_;  // a write completed, or the call is gone
  grpc::ByteBuffer in_flight_;
  std::deque<grpc::ByteBuffer> pending_;
  std::size_t pending_bytes_ = 0;
  bool writing_ = false;
  bool held_back_ = false;  // the handler waits for room in the queue
  bool gone_ = false;
  bool finish_called_ = false;
  bool cut_off_ = false;
};

}  // namespace

grpc::ServerGenericBidiReactor* DispatchService::Impl::CreateReactor(
    grpc::GenericCallbackServerContext* context) {
  return new Call(*this, *context);
}

void apply_server_settings(grpc::ServerBuilder& builder) {
  builder.SetMaxReceiveMessageSize(transport_receive_limit);
  builder.SetMaxSendMessageSize(-1);
  builder.SetCompressionAlgorithmSupportStatus(GRPC_COMPRESS_GZIP, false);
  builder.SetCompressionAlgorithmSupportStatus(GRPC_COMPRESS_DEFLATE, false);
}

DispatchService::DispatchService(std::shared_ptr<const BoreholeService> handler, runtime::BlockingPool& pool,
                                 std::shared_ptr<CallObserver> observer)
    : impl_(std::make_unique<Impl>(std::move(handler), pool, std::move(observer))) {}

DispatchService::~DispatchService() = default;

void DispatchService::register_with(grpc::ServerBuilder& builder) {
  apply_server_settings(builder);
  builder.RegisterCallbackGenericService(impl_.get());
}

}  // namespace tvk::dispatch
