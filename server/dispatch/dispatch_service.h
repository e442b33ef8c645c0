#pragma once
// The dispatch of tvk_borehole.BoreholeService over gRPC C++'s asynchronous generic service: every
// call of the server arrives here, its method is selected from the path, the request is read whole
// and decoded, the handler runs on the blocking pool, and its reply or reply stream goes back item
// by item as the transport takes it. The service drives its own completion queues, one thread
// each: a completion is handled on the thread that polls for it, with no hand-over to another.
//
// Serving:
//   runtime::BlockingPool pool(runtime::BlockingPool::cap_for_workers(workers));
//   DispatchService dispatch(handler, pool, observer, workers);
//   grpc::ServerBuilder builder;
//   builder.AddListeningPort(address, credentials);
//   dispatch.register_with(builder);
//   auto server = builder.BuildAndStart();
//   dispatch.start();
//   ...
//   server->Shutdown();
//   dispatch.stop();  // before `server` and `pool` go

#include <cstddef>
#include <memory>

namespace grpc {
class ServerBuilder;
}  // namespace grpc

namespace tvk::runtime {
class BlockingPool;
}

namespace tvk::dispatch {

class BoreholeService;
class CallObserver;

// The largest request message accepted; a longer one gets OUT_OF_RANGE with our own text.
inline constexpr std::size_t max_request_message_size = 4'194'304;
// gRPC's own receive limit, raised above ours so that we see and word the refusals ourselves.
// Messages beyond it get gRPC's RESOURCE_EXHAUSTED text.
inline constexpr int transport_receive_limit = 8 * 1024 * 1024;

// The server-builder settings the dispatch relies on: the raised receive limit, no send limit,
// and the gzip and deflate request compressions switched off (gRPC refuses them itself).
void apply_server_settings(grpc::ServerBuilder& builder);

class DispatchService {
 public:
  // `handler` is shared by all calls; `pool` runs the handlers and must outlive the service;
  // `observer` (may be null) follows every call; `threads` completion queues take the calls.
  DispatchService(std::shared_ptr<const BoreholeService> handler, runtime::BlockingPool& pool,
                  std::shared_ptr<CallObserver> observer = nullptr, std::size_t threads = 2);
  // Stops the service (see stop()).
  ~DispatchService();
  DispatchService(const DispatchService&) = delete;
  DispatchService& operator=(const DispatchService&) = delete;

  // Applies apply_server_settings(), registers this service as the builder's generic service,
  // which receives every path, and adds its completion queues.
  void register_with(grpc::ServerBuilder& builder);
  // Starts taking calls; once, after the server was built and started.
  void start();
  // Waits until every call has ended and its handler returned, then ends the queue threads. Only
  // after the server was shut down (which ends or cancels the calls still open), and before the
  // server object is destroyed: the last completions still refer to it.
  void stop();

 class Impl;  // opaque

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tvk::dispatch
