#pragma once
// Serving: gRPC over HTTP/2 and TLS on the one listen address, until the process ends.

#include <cstddef>
#include <string>

#include "core/error.h"
#include "server/serving/socket_address.h"

namespace tvk::http2 {
class ApplicationFactory;
}

namespace tvk::serving {

// Checks the identity, binds the address, accepts on the calling thread; connections run on
// `workers` threads, each with an application made by `applications`. Returns only when serving
// could not start; the error's message is the cause (an OS error reads "{text} (os error {n})").
Result<void> serve(const SocketAddress& address, const std::string& cert_file, const std::string& key_file,
                   http2::ApplicationFactory& applications, std::size_t workers);

}  // namespace tvk::serving
