#pragma once
// A handler object whose every operation answers ABORTED with its own name, so that a test sees
// which slot a path reached.

#include "server/dispatch/borehole_service.h"
#include "server/grpc/status.h"

namespace tvk::testing {

namespace pb = ::tvk_borehole;
using dispatch::CallContext;
using dispatch::ReplyStream;

class SlotService : public dispatch::BoreholeService {
 public:
  static rpc::Status slot(const char* name) { return rpc::Status(rpc::StatusCode::ABORTED, name); }

#define TVK_SLOT(Name, operation, Kind, Request, Reply, ...)                                    \
  rpc::Status operation(CallContext&, const Request&, TVK_REPLY(Kind, Reply)&) const override { \
    return slot(#operation);                                                                    \
  }
  TVK_BOREHOLE_METHODS(TVK_SLOT)
#undef TVK_SLOT
};

}  // namespace tvk::testing
