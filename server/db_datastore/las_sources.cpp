#include "server/db_datastore/las_sources.h"

#include <filesystem>
#include <unordered_map>

#include "core/cancellation.h"
#include "database/loads.h"
#include "helpers/log/log.h"
#include "helpers/log/utf8.h"
#include "server/datastore_api/memory_room.h"
#include "server/db_datastore/pooled_operation.h"
#include "server/db_datastore/text_file.h"

namespace tvk::datastore {
namespace {

// A row of borehole_logs, whose LAS text is fetched only when its step is near.
struct SourceRow {
  db::LogSourceHead head;
  std::optional<std::string> text;  // a database text once fetched
};

struct LoadedRows {
  std::vector<SourceRow> sources;
  std::vector<db::StringPair> permitted;  // (borehole id, log id)
};

// The texts fetched together: as many rows as fit in this many bytes, one row at least.
constexpr std::size_t kBatchBytes = std::size_t{4} << 20;

void warn(std::string_view message, log::Fields fields) {
  log::event(log::Level::Warn, borehole_logs::kLogTarget, message, std::move(fields));
}

DsResult<LoadedRows> query_log_sources(db::ConnectionPool& pool, const std::vector<std::string>& ids,
                                       const std::optional<db::UserRights>& rights) {
  return run_on_pooled_connection(pool, [&](db::DbConnection& c) -> DsResult<LoadedRows> {
    LoadedRows rows;
    if (ids.empty()) return rows;
    auto heads = db::load_log_source_heads(c, ids, kLasExternal);
    if (!heads) return unexpected(Report::from(std::move(heads).error()));
    rows.sources.reserve(heads->size());
    for (auto& head : *heads) rows.sources.push_back(SourceRow{std::move(head), std::nullopt});
    if (rights) {
      auto permitted = db::load_permitted_log_ids(c, ids, *rights);
      if (!permitted) return unexpected(Report::from(std::move(permitted).error()));
      rows.permitted = std::move(*permitted);
    }
    return rows;
  });
}

// Fetches the texts of the database LAS rows from `first` on that fit in one batch, weighed
// against `budget` before they are fetched; returns the position after the batch's last row. A
// row whose text is gone since the rows were read (changed or deleted meanwhile) keeps none and
// is passed over.
DsResult<std::size_t> fetch_text_batch(db::ConnectionPool& pool, std::vector<SourceRow>& rows, std::size_t first,
                                       runtime::MemoryBudget* budget) {
  std::vector<std::size_t> batch;
  std::size_t bytes = 0;
  std::size_t end = first;
  for (; end < rows.size(); ++end) {
    if (rows[end].head.log_format != kLasInternal) continue;
    if (!batch.empty() && bytes + rows[end].head.bytes > kBatchBytes) break;
    batch.push_back(end);
    bytes += rows[end].head.bytes;
  }
  // The result's bytes and the texts copied out of it are held together for a moment.
  auto room = datastore::take_room(budget, 2 * bytes,
                                   "The LAS text of borehole " + rows[first].head.borehole_id +
                                       (batch.size() > 1 ? " and those loaded with it" : ""));
  if (!room) return unexpected(std::move(room).error());
  std::unordered_map<std::string_view, std::size_t> by_tid;
  std::vector<std::string> tids;
  for (std::size_t i : batch) {
    by_tid.emplace(rows[i].head.tid, i);
    tids.push_back(rows[i].head.tid);
  }
  auto fetched = run_on_pooled_connection(pool, [&](db::DbConnection& c) -> DsResult<std::vector<db::LogSourceText>> {
    auto texts = db::load_log_source_texts(c, tids, kLasInternal);
    if (!texts) return unexpected(Report::from(std::move(texts).error()));
    return std::move(*texts);
  });
  if (!fetched) return unexpected(std::move(fetched).error());
  for (auto& text : *fetched) {
    auto found = by_tid.find(text.tid);
    if (found == by_tid.end() || rows[found->second].head.borehole_id != text.borehole_id) continue;
    rows[found->second].text = std::move(text.log);
  }
  return end;
}

// The text of a database row, or nothing (logged) when its bytes are not UTF-8.
std::optional<std::string> decoded(const std::string& borehole_id, std::string& bytes, std::string_view failure) {
  if (auto bad = first_invalid_utf8(bytes)) {
    warn(failure, {{"borehole_id", borehole_id}, {"error", log::Display{utf8_error_text(*bad)}}});
    return std::nullopt;
  }
  return std::move(bytes);
}

}  // namespace

std::string las_file_path(const std::optional<std::string>& data_storage, const std::string& stored_path) {
  return data_storage ? *data_storage + stored_path : stored_path;
}

DsResult<std::vector<std::string>> load_las_sources(const db::DatastoreSettings& state,
                                                    std::vector<std::string> borehole_ids,
                                                    std::optional<Credentials> credentials, const LasSourceStep& step,
                                                    runtime::MemoryBudget* budget) {
  const bool enforce = state.enforce_user_rights;
  std::optional<db::UserRights> rights;
  if (enforce && credentials) {
    rights = db::UserRights{std::move(credentials->tvk_user), std::move(credentials->tvk_groups),
                            std::move(credentials->web_user)};
  }
  auto rows = query_log_sources(*state.pool, borehole_ids, rights);
  if (!rows) return unexpected(std::move(rows).error());

  std::unordered_map<std::string, std::vector<std::string>> permitted;
  for (auto& [borehole_id, log_id] : rows->permitted) permitted[borehole_id].push_back(std::move(log_id));

  std::vector<std::string> in_database;
  auto& sources = rows->sources;
  std::size_t fetched_up_to = 0;  // the rows before it had their texts fetched
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (current_work_cancelled()) return unexpected(cancelled_work());
    std::optional<std::string>& fetched_text = sources[i].text;
    db::LogSourceHead& row = sources[i].head;
    const bool internal = row.log_format == kLasInternal;
    const bool external = row.log_format == kLasExternal;
    if (!internal && !external) {
      if (row.log_format != kInDatabase) return unexpected(Report::from(DatastoreError::not_found()));
      in_database.push_back(std::move(row.borehole_id));
      continue;
    }
    borehole_logs::LasSource source;
    if (enforce) {
      auto granted = permitted.find(row.borehole_id);
      source.permitted_logs = granted == permitted.end() ? std::vector<std::string>{} : granted->second;
    }
    if (internal) {
      if (i >= fetched_up_to) {
        auto batch_end = fetch_text_batch(*state.pool, sources, i, budget);
        if (!batch_end) return unexpected(std::move(batch_end).error());
        fetched_up_to = *batch_end;
      }
      if (!fetched_text) continue;
      auto text = decoded(row.borehole_id, *fetched_text, "Failed to decode LAS from the database as UTF-8");
      fetched_text.reset();
      if (!text) continue;
      source.text = std::move(*text);
    } else {
      auto stored_path = decoded(row.borehole_id, row.log, "Failed to decode LAS path from the database as UTF-8");
      if (!stored_path) continue;
      auto path = las_file_path(state.data_storage, *stored_path);
      std::error_code unknown;
      const auto size = std::filesystem::file_size(path, unknown);
      if (!unknown) {
        auto room = datastore::take_room(budget, size, "The LAS file of borehole " + row.borehole_id);
        if (!room) return unexpected(std::move(room).error());
      }
      auto content = read_text_file(path);
      if (!content) {
        warn("Failed to load LAS file from the file system",
             {{"borehole_id", row.borehole_id}, {"error", log::Display{content.error().text}}, {"path", path}});
        continue;
      }
      source.text = std::move(*content);
      source.path = std::move(path);
    }
    source.borehole_id = std::move(row.borehole_id);
    auto stepped = step(std::move(source));
    if (!stepped) return unexpected(std::move(stepped).error());
  }
  return in_database;
}

}  // namespace tvk::datastore
