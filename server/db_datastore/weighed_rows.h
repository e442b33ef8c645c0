#pragma once
// Rows decoded and weighed one by one as they arrive: each record takes its room from the memory
// bound before it joins what the call holds, so rows that cannot fit end the call before the
// process grows past the bound.

#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "database/connection.h"
#include "database/rows.h"
#include "server/datastore_api/room_in_blocks.h"
#include "server/db_datastore/query_support.h"

namespace tvk::datastore {

// Runs the statement and hands each row, made by `make(RowReader&)` (a Result), to `keep` once
// `bytes(record)` more have found room in `room` for `what`. The first row that fails to decode
// or to fit ends the load; a database error comes first.
template <class Make, class Bytes, class Keep>
DsResult<void> take_weighed_rows(db::DbConnection& c, const db::SqlWriter& statement, Make make, RoomInBlocks& room,
                                 std::string_view what, Bytes bytes, Keep keep) {
  std::optional<Report> failed;
  auto run = c.execute_each_row(statement, [&](const db::QueryResult& result, int row) {
    db::RowReader reader(result, row);
    auto record = make(reader);
    if (!record) {
      failed = Report::from(std::move(record).error());
      return false;
    }
    if (auto fits = room.take(bytes(*record), what); !fits) {
      failed = std::move(fits).error();
      return false;
    }
    keep(std::move(*record));
    return true;
  });
  if (!run) return sql_failure(std::move(run).error());
  if (failed) return unexpected(std::move(*failed));
  return {};
}

// The same, collected in row order; a record's `bytes` are what it holds beyond its place in the
// list, and the list's larger storage is weighed as it grows.
template <class Make, class Bytes>
auto load_weighed_rows(db::DbConnection& c, const db::SqlWriter& statement, Make make, RoomInBlocks& room,
                       std::string_view what, Bytes bytes)
    -> DsResult<std::vector<typename std::invoke_result_t<Make, db::RowReader&>::value_type>> {
  using Record = typename std::invoke_result_t<Make, db::RowReader&>::value_type;
  std::vector<Record> records;
  auto with_growth = [&](const Record& record) {
    const std::size_t own = bytes(record);
    if (records.size() < records.capacity()) return own;
    return own + grown_capacity(records.size()) * sizeof(Record);
  };
  auto taken = take_weighed_rows(c, statement, make, room, what, with_growth,
                                 [&](Record&& record) { records.push_back(std::move(record)); });
  if (!taken) return unexpected(std::move(taken).error());
  return records;
}

}  // namespace tvk::datastore
