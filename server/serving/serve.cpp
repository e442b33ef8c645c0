#include "server/serving/serve.h"

#include "server/serving/http_server.h"
#include "server/serving/listener.h"
#include "server/serving/tls_context.h"
#include "server/serving/tls_identity.h"

namespace tvk::serving {

Result<void> serve(const SocketAddress& address, const std::string& cert_file, const std::string& key_file,
                   http2::ApplicationFactory& applications, std::size_t workers) {
  auto identity = make_tls_identity(cert_file, key_file);
  if (!identity) return unexpected(identity.error());
  auto tls = make_tls_context(*identity);
  if (!tls) return unexpected(tls.error());
  auto fd = bind_listener(address);
  if (!fd) return unexpected(fd.error());
  HttpServer server(workers, *tls, applications);
  server.accept(*fd);  // until the process ends
  return {};
}

}  // namespace tvk::serving
