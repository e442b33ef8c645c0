#pragma once
// Runs a method's handler operation on its decoded request.

#include <memory>

#include <google/protobuf/message.h>

#include "server/dispatch/borehole_service.h"
#include "server/dispatch/method_table.h"

namespace tvk::dispatch {

// A unary operation's reply is handed out through `unary_reply`; a streaming one writes into `sink`.
rpc::Status invoke(const Method& method, const BoreholeService& service, CallContext& call,
                   const google::protobuf::Message& request, ReplySink& sink,
                   std::unique_ptr<google::protobuf::Message>& unary_reply);

}  // namespace tvk::dispatch
