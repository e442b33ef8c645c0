#pragma once
// The gRPC protocol on the HTTP/2 session: every request stream of a connection arrives here, its
// method is selected from the path, the request is read whole and decoded, the handler runs on
// the blocking pool in its connection's turn, and its reply goes back as length-prefixed messages
// with the status in the trailers. Decisions about a call are taken on its connection's thread;
// the handler's thread only encodes messages into the stream's body and hands the end over.

#include <cstddef>
#include <memory>

#include "server/dispatch/call_turns.h"
#include "server/dispatch/stream_memory.h"
#include "server/http2/server_session.h"

namespace tvk::runtime {
class BlockingPool;
}

namespace tvk::dispatch {

class BoreholeService;
class CallObserver;

// The largest request message accepted; a longer one gets OUT_OF_RANGE.
inline constexpr std::size_t max_request_message_size = 4'194'304;

// Makes the dispatch of each connection.
class GrpcDispatch final : public http2::ApplicationFactory {
 public:
  // `handler` is shared by all calls; `pool` runs the handlers and must outlive every call;
  // `observer` (may be null) follows every call; `limits` bound what the streams hold; `turns`
  // bound the streams of each connection and its work at the pool.
  GrpcDispatch(std::shared_ptr<const BoreholeService> handler, runtime::BlockingPool& pool,
               std::shared_ptr<CallObserver> observer = nullptr, const StreamLimits& limits = {},
               const TurnLimits& turns = {});

  std::unique_ptr<http2::Application> make_application() override;

  // Waits until no call is left (each handler returned and each stream closed).
  void wait_idle();

  struct Shared;  // what the calls share with the dispatch; outlives it while calls live

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace tvk::dispatch
