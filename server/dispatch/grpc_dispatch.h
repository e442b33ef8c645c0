#pragma once
// The gRPC protocol on the HTTP/2 session: every request stream of a connection arrives here, its
// method is selected from the path, the request is read whole and decoded, the handler runs on
// the blocking pool, and its reply goes back as length-prefixed messages with the status in the
// trailers. Decisions about a call are taken on its connection's thread; the handler's thread
// only encodes messages into the stream's body and hands the end over.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

#include "server/dispatch/reply_memory.h"
#include "server/http2/server_session.h"

namespace tvk::runtime {
class BlockingPool;
}

namespace tvk::dispatch {

class BoreholeService;
class CallObserver;

// The largest request message accepted; a longer one gets OUT_OF_RANGE.
inline constexpr std::size_t max_request_message_size = 4'194'304;

class GrpcDispatch final : public http2::Application {
 public:
  // `handler` is shared by all calls; `pool` runs the handlers and must outlive every call;
  // `observer` (may be null) follows every call; `limits` bound what the replies hold.
  GrpcDispatch(std::shared_ptr<const BoreholeService> handler, runtime::BlockingPool& pool,
               std::shared_ptr<CallObserver> observer = nullptr, const ReplyLimits& limits = {});

  std::shared_ptr<http2::StreamListener> on_request(http2::ServerSession& session, std::int32_t stream_id,
                                                    http2::RequestHead head) override;

  // Waits until no call is left (each handler returned and each stream closed).
  void wait_idle();

  struct Shared;  // what the calls share with the dispatch; outlives it while calls live

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace tvk::dispatch
