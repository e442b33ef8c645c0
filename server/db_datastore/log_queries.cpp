/*
 * Reads table-stored logs on a connection the caller provides and turns the rows into log records.
 * The descriptions and values start from the same frame of log descriptions, narrowed by the
 * request and, when rights are given, by the borehole and log filters, then made distinct. Values
 * take two statements: the first settles which logs are returned, the second streams their points
 * into columns that share the records' positions. Both weigh their records before building them.
 * The two overview reads take neither rights nor a budget.
 */
#include "server/db_datastore/log_queries.h"

#include <unordered_map>

#include "core/keyed_hash.h"
#include "database/conditions.h"
#include "database/loads.h"
#include "database/rows.h"
#include "database/schema.h"
#include "database/select_frame.h"
#include "database/select_lists.h"
#include "database/statements.h"
#include "helpers/log/log.h"
#include "server/borehole_logs/curve_values.h"
#include "server/datastore_api/memory_room.h"
#include "server/db_datastore/table_log_values.h"

namespace tvk::datastore {
namespace {

constexpr const char* kTarget = "tvk_borehole_server::db_datastore";

// Keeps the SQL error inside the report and logs nothing, unlike log_query_error.
Unexpected<Report> sql_failure(Error e) { return unexpected(Report::from(std::move(e))); }

LogInfo log_info(std::string name, std::optional<std::string> description, std::optional<std::string> unit) {
  return LogInfo{std::move(name), std::move(description), std::move(unit)};
}

// Joins the message and its causes in order: "load" with the causes "timeout" and "socket" gives
// "load: timeout: socket".
std::string full_text(const Error& e) {
  std::string text = e.message;
  for (const auto& cause : e.causes) text += ": " + cause;
  return text;
}

}  // namespace

// The text goes to the log only; the returned error is made without it, so callers learn just that
// something internal failed.
DatastoreError log_query_error(const Error& e) {
  const std::string text = full_text(e);
  log::event(log::Level::Error, kTarget, "", {{"e", log::Display{text}}});
  log::event(log::Level::Error, kTarget, text);
  return DatastoreError::internal();
}

DsResult<std::vector<BoreholeLogsRecord>> query_log_descriptions(db::DbConnection& c,
                                                                 const std::vector<std::string>& borehole_ids,
                                                                 const std::optional<db::UserRights>& rights,
                                                                 runtime::MemoryBudget& budget) {
  std::vector<db::LogDescriptionRow> rows;
  // An empty id list sends no statement; `rows` stays empty and the steps below yield an empty
  // list.
  if (!borehole_ids.empty()) {
    auto frame =
        db::log_descriptions_frame(db::in_list_condition(db::schema::borehole_log_info::borehole_id, borehole_ids));
    if (rights) {
      frame = db::and_log_borehole_rights_filter(std::move(frame), *rights);
      frame = db::and_log_rights_filter(std::move(frame), *rights);
    }
    frame.select_list = db::log_description_select_list();
    frame = db::make_query_distinct(std::move(frame));
    auto loaded = db::load_rows(c, frame.render(), db::decode_log_description);
    if (!loaded) return sql_failure(std::move(loaded).error());
    rows = std::move(*loaded);
  }
  // The records take over the rows' texts; their own lists are what is new.
  const std::size_t room_bytes =
      2 * (rows.size() * sizeof(LogInfo) + borehole_ids.size() * (sizeof(BoreholeLogsRecord) + sizeof(void*) * 4));
  // Twice the estimated size is asked for: with 3 rows and 2 ids, 2 * (3 LogInfo + 2 records + 8
  // pointers). Repeated ids are counted each time, though they share one record.
  auto room = datastore::take_room(budget, room_bytes, "The table-stored log lists requested");
  if (!room) return unexpected(std::move(room).error());
  std::unordered_map<std::string, std::size_t> index;
  index.reserve(borehole_ids.size());
  std::vector<BoreholeLogsRecord> records;
  // Finds or creates the record of an id. The map holds positions, not pointers, because `records`
  // may move its elements as it grows; for the same reason the returned reference is good only
  // until the next call.
  auto record_of = [&](const std::string& id) -> BoreholeLogsRecord& {
    auto [it, inserted] = index.try_emplace(id, records.size());
    if (inserted) records.push_back(BoreholeLogsRecord{id, {}, std::nullopt, {}, {}});
    return records[it->second];
  };
  for (auto& row : rows) {
    record_of(row.borehole_id)
        .logs.push_back(log_info(std::move(row.name), std::move(row.description), std::move(row.unit)));
  }
  // Adds an empty record for each id that had no row; ids already present, repeated ones included,
  // change nothing. Ids a, b, b with rows for b alone give the records b, a.
  for (const auto& id : borehole_ids) record_of(id);
  return records;
}

DsResult<std::vector<BoreholeLogValues>> query_log_values(db::DbConnection& c,
                                                          const std::vector<LogValuesRequest>& requests,
                                                          const std::optional<db::UserRights>& rights,
                                                          runtime::MemoryBudget& budget) {
  std::vector<BoreholeLogValues> records;
  if (requests.empty()) return records;
  std::vector<db::RequestedLog> logs;
  logs.reserve(requests.size());
  // Each request must have its `borehole` set, as it is dereferenced without a test.
  for (const auto& r : requests) logs.push_back({r.borehole->id, r.log_name});
  auto requested = db::and_log_info_filter(db::log_descriptions_frame(), logs);
  if (!requested) return unexpected(Report::from(log_query_error(requested.error())));
  auto frame = std::move(*requested);
  if (rights) {
    frame = db::and_log_borehole_rights_filter(std::move(frame), *rights);
    frame = db::and_log_rights_filter(std::move(frame), *rights);
  }
  frame = db::make_query_distinct(db::select_log_info_columns(std::move(frame)));
  auto infos = db::load_log_infos(c, frame);
  if (!infos) return unexpected(Report::from(log_query_error(infos.error())));

  // Sums the size of every record before one is made, so a result too large for the budget fails
  // with `records` still empty.
  std::size_t record_room = 0;
  for (const auto& info : *infos) {
    record_room += record_bytes(info.borehole_id, LogInfo{info.name, info.description, info.unit});
  }
  auto room = datastore::take_room(budget, record_room, "The table-stored logs requested");
  if (!room) return unexpected(std::move(room).error());
  std::unordered_map<std::string, std::size_t, KeyedHash, std::equal_to<>> by_log_id;  // a later row of one log id wins
  std::vector<std::string> log_ids;
  log_ids.reserve(infos->size());
  records.reserve(infos->size());
  for (auto& info : *infos) {
    // The position is noted before the record is added, and the id is copied into the map before
    // the next line moves it away. When a log id repeats, its points go to the later record and
    // the earlier one ends with empty columns.
    by_log_id[info.log_id] = records.size();
    log_ids.push_back(std::move(info.log_id));
    records.push_back(
        BoreholeLogValues{std::move(info.borehole_id),
                          log_info(std::move(info.name), std::move(info.description), std::move(info.unit)),
                          {},
                          {}});
  }
  room->reset();

  // Each column's growth is weighed before its larger block exists.
  std::vector<ValueColumn> values(records.size());
  std::vector<DepthColumn> depths(records.size());
  const std::string what = "The values of the table-stored logs requested";
  // The row callback can only answer whether to go on, so the reason for stopping is carried out
  // through this variable.
  std::optional<Report> failed;
  auto run = c.execute_each_row(db::log_values_statement(log_ids), [&](const db::QueryResult& result, int row) {
    db::RowReader r(result, row);
    auto point = db::decode_log_point(r);
    if (!point) {
      failed = Report::from(log_query_error(point.error()));
      return false;
    }
    auto it = by_log_id.find(point->log_id);
    // A point whose log id is not among the records is skipped, and reading goes on.
    if (it == by_log_id.end()) return true;
    auto appended = append_log_value(values[it->second], depths[it->second], *point, budget, what);
    if (!appended) {
      failed = std::move(appended).error();
      return false;
    }
    return true;
  });
  if (!run) return unexpected(Report::from(log_query_error(run.error())));
  // Checked apart from `run`, which reports on the statement: a row that could not be decoded or
  // did not fit must fail the call too, or a partly filled result would be returned.
  if (failed) return unexpected(std::move(*failed));
  // The columns become shared and read-only once complete. A log without points still gets both,
  // empty but not null.
  for (std::size_t k = 0; k < records.size(); ++k) {
    records[k].values = std::make_shared<const ValueColumn>(std::move(values[k]));
    records[k].depths = std::make_shared<const DepthColumn>(std::move(depths[k]));
  }
  return records;
}

DsResult<std::vector<std::string>> query_logged_boreholes(db::DbConnection& c) {
  auto ids = db::load_rows(c, db::boreholes_with_logs_statement(), db::decode_string);
  if (!ids) return sql_failure(std::move(ids).error());
  return std::move(*ids);
}

// Makes one entry per row, with no merging of equal names; fetch_log_overview does that
// afterwards.
DsResult<std::vector<LogOverview>> query_log_value_ranges(db::DbConnection& c) {
  auto rows = db::load_rows(c, db::log_statistics_statement(), db::decode_log_statistics);
  if (!rows) return sql_failure(std::move(rows).error());
  std::vector<LogOverview> records;
  records.reserve(rows->size());
  for (auto& r : *rows) {
    records.push_back(
        LogOverview{r.min_value, r.max_value, std::move(r.name), std::move(r.description), std::move(r.unit)});
  }
  return records;
}

}  // namespace tvk::datastore
