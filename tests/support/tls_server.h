#pragma once
// End-to-end test harness: the server's own HTTP/2 and TLS serving on a free loopback port,
// running the dispatch over a given BoreholeService, and gRPC C++ client channels that trust its
// certificate.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "helpers/runtime/blocking_pool.h"
#include "server/dispatch/borehole_service.h"
#include "server/dispatch/call_observer.h"
#include "server/dispatch/grpc_dispatch.h"
#include "tvk_borehole.grpc.pb.h"

namespace tvk::serving {
class HttpServer;
}

namespace tvk::testing {

// Calls grpc_init() once per process. gRPC is never shut down (doing so can stall for seconds).
void init_grpc_once();

// A self-signed certificate for "localhost" and 127.0.0.1 with its private key, made once per
// process with the openssl command; the PEM files stay in a temporary directory until exit.
struct TlsIdentity {
  std::string certificate_pem;
  std::string private_key_pem;
  std::string certificate_path;
  std::string private_key_path;
};
const TlsIdentity& test_tls_identity();

// A client channel to 127.0.0.1:`port` that trusts test_tls_identity() (and checks it as
// "localhost").
std::shared_ptr<grpc::Channel> tls_channel(int port, grpc::ChannelArguments args = {});

// The outcome of a call made at the wire level.
struct RawReply {
  grpc::Status status;
  std::vector<std::string> messages;
  std::multimap<std::string, std::string> initial_metadata;
};

// Calls `path` with the given request messages (any bytes, any number of them, also none) and
// reads every reply message. `prepare` may set up the client context (deadline, metadata,
// compression) before the call starts.
RawReply raw_call(const std::shared_ptr<grpc::Channel>& channel, const std::string& path,
                  const std::vector<std::string>& messages,
                  const std::function<void(grpc::ClientContext&)>& prepare = {});

class TlsTestServer {
 public:
  struct Options {
    std::shared_ptr<dispatch::CallObserver> observer;
    std::size_t blocking_threads = 16;
    std::size_t dispatch_threads = 2;  // the worker threads of the connections
    dispatch::StreamLimits stream_limits{};
    dispatch::TurnLimits turn_limits{};
  };

  explicit TlsTestServer(std::shared_ptr<const dispatch::BoreholeService> service);
  TlsTestServer(std::shared_ptr<const dispatch::BoreholeService> service, Options options);
  // Closes every connection (the calls still open see that they are gone), waits for the calls'
  // handlers, then ends the workers and the pool.
  ~TlsTestServer();
  TlsTestServer(const TlsTestServer&) = delete;
  TlsTestServer& operator=(const TlsTestServer&) = delete;

  int port() const { return port_; }
  // A new channel (and so a new connection) to the server.
  std::shared_ptr<grpc::Channel> channel() const { return tls_channel(port_); }
  std::unique_ptr<tvk_borehole::BoreholeService::Stub> stub() const {
    return tvk_borehole::BoreholeService::NewStub(channel());
  }
  runtime::BlockingPool& pool() { return *pool_; }
  // The connections the server has open now.
  std::size_t open_connections() const;
  dispatch::GrpcDispatch& dispatch() { return *dispatch_; }

 private:
  std::unique_ptr<runtime::BlockingPool> pool_;
  std::unique_ptr<dispatch::GrpcDispatch> dispatch_;
  std::unique_ptr<serving::HttpServer> server_;
  int port_ = 0;
};

}  // namespace tvk::testing
