#pragma once
// The start-up sequence: command line, logging, configuration, PROJ data, listen address,
// datastore, TLS files, serving, in this order. Failures are reported here as each step demands.

#include <string>
#include <vector>

namespace tvk::runtime {
class BlockingPool;
}

namespace tvk::server {

// The exit code of the process. Steps that end the process at once do so inside. Handlers run
// on `pool`.
int async_main(const std::vector<std::string>& args, runtime::BlockingPool& pool);

}  // namespace tvk::server
