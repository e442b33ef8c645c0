#pragma once
// The start-up sequence: command line, logging, configuration, PROJ data, listen address,
// datastore, TLS files, serving, in this order. Failures are reported here as each step demands.

#include <cstddef>
#include <string>
#include <vector>

namespace tvk::runtime {
class BlockingPool;
}

namespace tvk::startup {

// The exit code of the process. Steps that end the process at once do so inside. `workers`
// threads take the calls; handlers run on `pool`; replies in flight hold at most
// `reply_memory_limit` bytes together.
int run_server(const std::vector<std::string>& args, std::size_t workers, std::size_t reply_memory_limit,
               runtime::BlockingPool& pool);

}  // namespace tvk::startup
