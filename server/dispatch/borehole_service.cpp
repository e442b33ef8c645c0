#include "server/dispatch/borehole_service.h"

namespace tvk::dispatch {

#define TVK_DEFINE_OPERATION(Name, operation, Kind, Request, Reply)                                \
  Status BoreholeService::operation(CallContext&, const Request&, TVK_REPLY(Kind, Reply)&) const { \
    return Status(StatusCode::UNIMPLEMENTED, "Not yet implemented");                               \
  }
TVK_BOREHOLE_METHODS(TVK_DEFINE_OPERATION)
#undef TVK_DEFINE_OPERATION

}  // namespace tvk::dispatch
