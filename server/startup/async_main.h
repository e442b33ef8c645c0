#pragma once
// The start-up sequence: command line, logging, configuration, PROJ data, listen address,
// datastore, TLS files, serving, in this order. Failures are reported here as each step demands.

#include <cstddef>
#include <string>
#include <vector>

namespace tvk::server {

// The exit code of the process. Steps that end the process at once do so inside.
int async_main(const std::vector<std::string>& args, std::size_t worker_count);

}  // namespace tvk::server
