#pragma once
// The TLS configuration of the port: TLS 1.2 and 1.3 only, no client certificate, ALPN "h2" only
// (a client whose ALPN list lacks it fails the handshake; a client without ALPN is accepted).

#include <memory>

#include <asio/ssl/context.hpp>

#include "core/error.h"
#include "server/serving/tls_identity.h"

namespace tvk::serving {

// The error's message is OpenSSL's reason.
Result<std::shared_ptr<asio::ssl::context>> make_tls_context(const TlsIdentity& identity);

}  // namespace tvk::serving
