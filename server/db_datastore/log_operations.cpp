// The log operations of DbDatastore: the stored LAS sources through the loader, then the
// table-stored logs in one further query.
#include <functional>

#include "server/borehole_logs/log_listing.h"
#include "server/borehole_logs/log_overview.h"
#include "server/borehole_logs/log_values.h"
#include "server/datastore_api/memory_room.h"
#include "server/db_datastore/db_datastore.h"
#include "server/db_datastore/las_sources.h"
#include "server/db_datastore/log_queries.h"
#include "server/db_datastore/pooled_operation.h"

namespace tvk::datastore {
namespace {

// The credentials the log operations pass on: only when rights are enforced.
std::optional<Credentials> passed_on(bool enforce, Credentials credentials) {
  // No value here means no rights filter further on: the loader gets no credentials, and rights_of
  // turns the gap into absent rights, for which the table queries add no condition.
  if (!enforce) return std::nullopt;
  return credentials;
}

// Keeps the absence from passed_on, so one decision on enforcement reaches both the loader and the
// table queries.
std::optional<db::UserRights> rights_of(const std::optional<Credentials>& credentials) {
  if (!credentials) return std::nullopt;
  return db::UserRights{credentials->tvk_user, credentials->tvk_groups, credentials->web_user};
}

using DocumentStep = std::function<Result<void, Report>(const borehole_logs::LasSource&, const las::ParsedLas&)>;

// The loader's step that parses each source's text, weighed against `budget`, and hands its
// document to `step`; a text that does not parse is passed over.
LasSourceStep each_document(runtime::MemoryBudget& budget, DocumentStep step) {
  // The step holds `budget` by reference and owns `step`, so the budget must outlive the load it
  // is passed to.
  return [&budget, step = std::move(step)](borehole_logs::LasSource source) -> Result<void, Report> {
    auto las = borehole_logs::parse_weighed_las_source(source, budget);
    if (!las) return unexpected(std::move(las).error());
    // The outer result carries a failure and is handed on; the inner one is empty for a text that
    // does not parse. That source counts as done without error, and `step` does not see it.
    if (!*las) return {};
    return step(source, **las);
  };
}

}  // namespace

// Gathers the LAS lists first, then adds the table lists behind them, so the records follow the
// order of loading and not that of `boreholes`.
DsResult<std::vector<BoreholeLogsRecord>> DbDatastore::fetch_logs(std::vector<BoreholeRecord> boreholes,
                                                                  Credentials credentials) const {
  std::vector<std::string> ids;
  ids.reserve(boreholes.size());
  // The id is moved out, which leaves the borehole records without theirs; only `ids` is used from
  // here on.
  for (auto& b : boreholes) ids.push_back(std::move(b.id));
  const auto passed = passed_on(state_->enforce_user_rights, std::move(credentials));

  runtime::MemoryBudget& budget = build_budget_;
  std::vector<BoreholeLogsRecord> records;
  auto in_database = load_las_sources(
      *state_, std::move(ids), passed,
      each_document(budget,
                    [&](const borehole_logs::LasSource& source, const las::ParsedLas& las) -> Result<void, Report> {
                      // The list is weighed before it is built, so one that does not fit ends the
                      // step with its error and adds no record.
                      auto room = datastore::take_room(budget, borehole_logs::log_list_bytes(las),
                                                       "The log list of borehole " + source.borehole_id);
                      if (!room) return unexpected(std::move(room).error());
                      records.push_back(borehole_logs::log_list_from_las(source, las));
                      return {};
                    }),
      budget);
  if (!in_database) return unexpected(std::move(in_database).error());
  // What the loader returns are the ids still to be looked up in the tables. With none left, no
  // connection is taken from the pool for a second query.
  if (in_database->empty()) return records;

  const auto rights = rights_of(passed);
  auto tables = run_on_pooled_connection(
      *state_->pool, [&](db::DbConnection& c) { return query_log_descriptions(c, *in_database, rights, budget); });
  if (!tables) return unexpected(std::move(tables).error());
  for (auto& r : *tables) records.push_back(std::move(r));
  return records;
}

// Works like fetch_logs but fills in values, and fails as a whole when a requested log is found in
// neither place. `requests` is not moved from, since the lookup by borehole, the table query and
// the final check all read it.
DsResult<std::vector<BoreholeLogValues>> DbDatastore::fetch_log_values(std::vector<LogValuesRequest> requests,
                                                                       Credentials credentials) const {
  std::vector<std::string> ids = borehole_logs::requested_borehole_ids(requests);
  const auto passed = passed_on(state_->enforce_user_rights, std::move(credentials));

  runtime::MemoryBudget& budget = build_budget_;
  const borehole_logs::RequestsByBorehole by_borehole(requests);
  std::vector<BoreholeLogValues> records;
  auto in_database = load_las_sources(
      *state_, std::move(ids), passed,
      each_document(budget,
                    [&](const borehole_logs::LasSource& source, const las::ParsedLas& las) {
                      return borehole_logs::append_las_log_values(source, las, by_borehole, records, budget);
                    }),
      budget);
  if (!in_database) return unexpected(std::move(in_database).error());

  // The returned ids only decide whether the table query runs; the query itself is given the full
  // request list, not just the pairs of those boreholes.
  if (!in_database->empty()) {
    const auto rights = rights_of(passed);
    auto tables = run_on_pooled_connection(
        *state_->pool, [&](db::DbConnection& c) { return query_log_values(c, requests, rights, budget); });
    if (!tables) return unexpected(std::move(tables).error());
    for (auto& r : *tables) records.push_back(std::move(r));
  }
  // This check has to wait until both sources have added their records: a log missing from the LAS
  // documents may still come from the tables. On failure the records gathered so far are dropped.
  auto complete = borehole_logs::check_all_found(requests, records);
  if (!complete) return unexpected(std::move(complete).error());
  return records;
}

// Finds the boreholes with logs, reads their LAS documents, then adds the table ranges. No
// credentials are passed on, so no user rights narrow the result.
DsResult<std::vector<LogOverview>> DbDatastore::fetch_log_overview() const {
  auto ids = run_on_pooled_connection(*state_->pool, [](db::DbConnection& c) { return query_logged_boreholes(c); });
  if (!ids) return unexpected(std::move(ids).error());

  runtime::MemoryBudget& budget = build_budget_;
  std::vector<LogOverview> entries;
  auto in_database =
      load_las_sources(*state_, std::move(*ids), std::nullopt,
                       each_document(budget,
                                     [&](const borehole_logs::LasSource& source, const las::ParsedLas& las) {
                                       return borehole_logs::append_las_overview(source, las, entries, budget);
                                     }),
                       budget);
  if (!in_database) return unexpected(std::move(in_database).error());

  // The ids again only decide whether the query runs: it takes none of them and returns the ranges
  // of the table-stored logs as a whole.
  if (!in_database->empty()) {
    auto ranges =
        run_on_pooled_connection(*state_->pool, [](db::DbConnection& c) { return query_log_value_ranges(c); });
    if (!ranges) return unexpected(std::move(ranges).error());
    for (auto& r : *ranges) entries.push_back(std::move(r));
  }
  // Merging comes last because entries for the same log can come from several LAS documents and
  // from the tables.
  return borehole_logs::merge_log_overview(std::move(entries));
}

}  // namespace tvk::datastore
