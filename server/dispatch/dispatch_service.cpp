#include "server/dispatch/dispatch_service.h"

#include <grpcpp/grpcpp.h>

#include "server/dispatch/borehole_service.h"
#include "server/dispatch/call_observer.h"

namespace tvk::dispatch {

void apply_server_settings(grpc::ServerBuilder&) {}

class DispatchService::Impl {};

DispatchService::DispatchService(std::shared_ptr<const BoreholeService>, runtime::BlockingPool&,
                                 std::shared_ptr<CallObserver>)
    : impl_(std::make_unique<Impl>()) {}
DispatchService::~DispatchService() = default;
void DispatchService::register_with(grpc::ServerBuilder&) {}

}  // namespace tvk::dispatch
