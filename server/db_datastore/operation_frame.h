#pragma once
// The frame every datastore query runs in: take a pooled connection, run the query closure with
// exclusive use of it, give it back, and turn every failure on the way into a report.

#include <exception>
#include <type_traits>
#include <utility>

#include "server/db_datastore/datastore_error.h"
#include "server/db_datastore/db_port.h"

namespace tvk::datastore {

// `closure` takes port::Connection& and returns a DsResult. The caller already runs on a thread
// of the blocking pool, so the closure runs right here.
template <class Closure>
auto run_on_pooled_connection(port::Pool& pool, Closure&& closure)
    -> std::invoke_result_t<Closure, port::Connection&> {
  auto lease = pool.take();
  if (!lease) return unexpected(Report::from(std::move(lease).error()));
  try {
    return std::forward<Closure>(closure)(**lease);
  } catch (...) {
    // The payload is dropped on purpose; the connection is not trusted for reuse.
    lease->mark_broken();
    return unexpected(Report::from(Error::make(kPanicked)));
  }
}

}  // namespace tvk::datastore
