/*
 * Expands the method list into the default handlers, each of which returns UNIMPLEMENTED and
 * leaves its reply untouched; the default prologue returns a scope with no span entered.
 */
#include "server/dispatch/borehole_service.h"

namespace tvk::dispatch {

OperationScope BoreholeService::prologue(const Method&, const google::protobuf::Message&) const { return {}; }

#define TVK_DEFINE_OPERATION(Name, operation, Kind, Request, Reply, ...)                                \
  rpc::Status BoreholeService::operation(CallContext&, const Request&, TVK_REPLY(Kind, Reply)&) const { \
    return rpc::Status(rpc::StatusCode::UNIMPLEMENTED, "Not yet implemented");                          \
  }
TVK_BOREHOLE_METHODS(TVK_DEFINE_OPERATION)
#undef TVK_DEFINE_OPERATION

}  // namespace tvk::dispatch
