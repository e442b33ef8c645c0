#pragma once
// How every datastore query runs: take a pooled connection, run the query closure with exclusive
// use of it, give it back, and turn every failure on the way into a report.

#include <type_traits>
#include <utility>

#include "database/pool.h"
#include "server/datastore_api/datastore_error.h"

namespace tvk::datastore {

// `closure` takes db::DbConnection& and returns a DsResult. The caller already runs on a thread
// of the blocking pool, so the closure runs right here.
template <class Closure>
auto run_on_pooled_connection(db::ConnectionPool& pool, Closure&& closure)
    -> std::invoke_result_t<Closure, db::DbConnection&> {
  auto connection = pool.get_pooled_connection();
  if (!connection) return unexpected(Report::from(std::move(connection).error()));
  auto outcome = connection->run_exclusive(std::forward<Closure>(closure));
  if (outcome) return std::move(*outcome);
  // The closure never ran (its connection had been taken away) or ended with an exception,
  // whose payload is not passed on.
  const bool aborted = outcome.error().kind == db::RunError::Kind::Aborted;
  return unexpected(Report::from(Error::make(aborted ? kAborted : kPanicked)));
}

}  // namespace tvk::datastore
