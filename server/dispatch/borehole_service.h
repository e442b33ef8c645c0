#pragma once
// The handler interface of tvk_borehole.BoreholeService: one operation per method, declared from
// the method list (method_list.h), each of the form
//   virtual Status list_boreholes(CallContext& call, const pb::ListBoreholesRequest& request,
//                                 ReplyStream<pb::Borehole>& reply) const;
//   virtual Status get_borehole_count(CallContext& call, const pb::GetBoreholeCountRequest& request,
//                                     pb::GetBoreholeCountResponse& reply) const;
// The dispatcher decodes the request, runs the operation on the blocking pool (it may block) and
// sends its reply. Every operation answers UNIMPLEMENTED until a subclass overrides it.
//
// Unary operations fill `reply` and return OK, or return another status alone. Streaming
// operations write their items one by one; the returned status ends the stream after the items
// already written (a status other than OK with no item written is answered as a status alone),
// unless the operation handed the end of the call to a continuation (ReplySink::defer_completion).
// Before each operation the dispatcher asks the service for the method's prologue (prologue()),
// as a server interceptor runs, so that every method's span and request event come from its row
// of the method list.

#include <optional>

#include <google/protobuf/empty.pb.h>

#include "helpers/log/log.h"
#include "server/dispatch/call_context.h"
#include "server/dispatch/method_list.h"
#include "server/dispatch/method_table.h"
#include "server/dispatch/reply_stream.h"
#include "server/grpc/status.h"
#include "tvk_borehole.pb.h"

namespace tvk::dispatch {

namespace pb = ::tvk_borehole;

// What a method's prologue leaves open while its operation runs: the span it entered, if any.
struct OperationScope {
  log::Span span{};
  std::optional<log::Span::Entered> entered{};
};

class BoreholeService {
 public:
  virtual ~BoreholeService() = default;

  // On the handler's thread, before the operation: applies `method.prologue`; what it returns is
  // kept until the operation returns. Applies nothing unless a subclass overrides it.
  virtual OperationScope prologue(const Method& method, const google::protobuf::Message& request) const;

#define TVK_DECLARE_OPERATION(Name, operation, Kind, Request, Reply, ...) \
  virtual rpc::Status operation(CallContext& call, const Request& request, TVK_REPLY(Kind, Reply) & reply) const;
  TVK_BOREHOLE_METHODS(TVK_DECLARE_OPERATION)
#undef TVK_DECLARE_OPERATION
};

}  // namespace tvk::dispatch
