/*
 * Turns a request known only as a base Message into a typed call on the service. The method's
 * index picks a function pointer, and the template instance behind it casts the request, opens the
 * prologue and runs the operation with a new reply message or a stream over the sink. The pointers
 * and the indexes come from the same list, so they stay in step.
 */
#include "server/dispatch/method_invoker.h"

namespace tvk::dispatch {
namespace {

using google::protobuf::Message;
using Invoker = rpc::Status (*)(const BoreholeService&, const Method&, CallContext&, const Message&, ReplySink&,
                                std::unique_ptr<Message>&);

// Left undefined, so an operation with any other signature than the const member form below fails
// to compile.
template <class Op>
struct Operation;
template <class Req, class Out>
struct Operation<rpc::Status (BoreholeService::*)(CallContext&, const Req&, Out&) const> {
  using Request = Req;
  using Output = Out;  // the reply message, or the ReplyStream of a streaming method
};

template <class T>
constexpr bool is_reply_stream = false;
template <class Item>
constexpr bool is_reply_stream<ReplyStream<Item>> = true;

template <auto Op>
rpc::Status invoke_operation(const BoreholeService& service, const Method& method, CallContext& call,
                             const Message& request, ReplySink& sink, std::unique_ptr<Message>& unary_reply) {
  using Types = Operation<decltype(Op)>;
  // Unchecked cast: the request must have been decoded as the type that request_descriptor gives
  // for this same method.
  const auto& typed_request = static_cast<const typename Types::Request&>(request);
  const OperationScope scope = service.prologue(method, request);
  if constexpr (is_reply_stream<typename Types::Output>) {
    typename Types::Output stream(sink);
    return (service.*Op)(call, typed_request, stream);
  } else {
    auto reply = std::make_unique<typename Types::Output>();
    rpc::Status status = (service.*Op)(call, typed_request, *reply);
    // Set even when the operation failed, so a non-null reply does not mean success.
    unary_reply = std::move(reply);
    return status;
  }
}

// Indexed like methods().
constexpr Invoker invokers[method_count] = {
#define TVK_INVOKER(Name, operation, Kind, Request, Reply, ...) &invoke_operation<&BoreholeService::operation>,
    TVK_BOREHOLE_METHODS(TVK_INVOKER)
#undef TVK_INVOKER
};

}  // namespace

rpc::Status invoke(const Method& method, const BoreholeService& service, CallContext& call, const Message& request,
                   ReplySink& sink, std::unique_ptr<Message>& unary_reply) {
  return invokers[method.index](service, method, call, request, sink, unary_reply);
}

}  // namespace tvk::dispatch
