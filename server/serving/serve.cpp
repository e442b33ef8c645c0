#include "server/serving/serve.h"

#include <grpc/grpc.h>
#include <grpc/support/log.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/security/server_credentials.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "server/startup/os_error.h"


namespace tvk::server {
namespace {

constexpr int kBacklog = 128;

Error os_error(int err) { return Error::plain(os_error_text(err)); }

// gRPC binds its own listener and reports no reason when that fails. Binding the address first,
// the same way (no address reuse), gives the operating system's reason.
Result<void> check_bind(const SocketAddress& address) {
  const int fd = ::socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return unexpected(os_error(errno));
  Result<void> result;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0 || ::listen(fd, kBacklog) != 0)
    result = unexpected(os_error(errno));
  ::close(fd);
  return result;
}

void apply_transport_settings(grpc::ServerBuilder& builder) {
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  // HTTP/2: 1 MiB stream window without adaptive growth, 16 KiB frames and header lists, at most
  // 400 KiB buffered per stream, no keep-alive pings, no connection age limit.
  builder.AddChannelArgument(GRPC_ARG_HTTP2_STREAM_LOOKAHEAD_BYTES, 1'048'576);
  builder.AddChannelArgument(GRPC_ARG_HTTP2_BDP_PROBE, 0);
  builder.AddChannelArgument(GRPC_ARG_HTTP2_MAX_FRAME_SIZE, 16'384);
  builder.AddChannelArgument(GRPC_ARG_MAX_METADATA_SIZE, 16'384);
  builder.AddChannelArgument(GRPC_ARG_HTTP2_WRITE_BUFFER_SIZE, 409'600);
  builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_TIME_MS, INT_MAX);
}

}  // namespace

Result<void> serve(const SocketAddress& address, const std::string& cert_file, const std::string& key_file,
                   const MountServices& mount, const StartServices& start) {
  auto identity = make_tls_identity(cert_file, key_file);
  if (!identity) return unexpected(identity.error());

  grpc::SslServerCredentialsOptions tls(GRPC_SSL_DONT_REQUEST_CLIENT_CERTIFICATE);
  tls.pem_key_cert_pairs.push_back({identity->private_key_pem, identity->cert_chain_pem});

  if (auto bound = check_bind(address); !bound) return bound;

  grpc::ServerBuilder builder;
  int selected_port = 0;
  builder.AddListeningPort(address.to_string(), grpc::SslServerCredentials(tls), &selected_port);
  apply_transport_settings(builder);
  if (mount) mount(builder);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server || selected_port == 0)
    return unexpected(Error::plain("the gRPC server could not be started on " + address.to_string()));
  if (start) start();
  server->Wait();
  return {};
}

}  // namespace tvk::server
