#pragma once
// Serving: gRPC over TLS on the one listen address, until the process ends.

#include <functional>
#include <string>

#include "core/error.h"
#include "server/serving/tls_identity.h"
#include "server/startup/listen_address.h"

namespace grpc {
class ServerBuilder;
}

namespace tvk::server {

// Registers the services (and their builder settings) with the server being built.
using MountServices = std::function<void(grpc::ServerBuilder&)>;

// Starts the services' own work once the server runs.
using StartServices = std::function<void()>;

// Checks the identity, binds the address, serves. Returns only when serving could not start or
// failed; the error's message is the cause (an OS error reads "{text} (os error {n})").
Result<void> serve(const SocketAddress& address, const std::string& cert_file, const std::string& key_file,
                   const MountServices& mount, const StartServices& start);

}  // namespace tvk::server
