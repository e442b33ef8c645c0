#include "server/db_datastore/las_sources.h"

#include <unordered_map>

#include "core/cancellation.h"
#include "database/loads.h"
#include "helpers/log/log.h"
#include "helpers/log/utf8.h"
#include "server/db_datastore/pooled_operation.h"
#include "server/db_datastore/text_file.h"

namespace tvk::datastore {
namespace {

struct LoadedRows {
  std::vector<db::LogSource> sources;
  std::vector<db::StringPair> permitted;  // (borehole id, log id)
};

void warn(std::string_view message, log::Fields fields) {
  log::event(log::Level::Warn, borehole_logs::kLogTarget, message, std::move(fields));
}

DsResult<LoadedRows> query_log_sources(db::ConnectionPool& pool, const std::vector<std::string>& ids,
                                       const std::optional<db::UserRights>& rights) {
  return run_on_pooled_connection(pool, [&](db::DbConnection& c) -> DsResult<LoadedRows> {
    LoadedRows rows;
    if (ids.empty()) return rows;
    auto sources = db::load_log_sources(c, ids);
    if (!sources) return unexpected(Report::from(std::move(sources).error()));
    rows.sources = std::move(*sources);
    if (rights) {
      auto permitted = db::load_permitted_log_ids(c, ids, *rights);
      if (!permitted) return unexpected(Report::from(std::move(permitted).error()));
      rows.permitted = std::move(*permitted);
    }
    return rows;
  });
}

// The text of a database row, or nothing (logged) when its bytes are not UTF-8.
std::optional<std::string> decoded(db::LogSource& row, std::string_view failure) {
  if (auto bad = first_invalid_utf8(row.log)) {
    warn(failure, {{"borehole_id", row.borehole_id}, {"error", log::Display{utf8_error_text(*bad)}}});
    return std::nullopt;
  }
  return std::move(row.log);
}

}  // namespace

std::string las_file_path(const std::optional<std::string>& data_storage, const std::string& stored_path) {
  return data_storage ? *data_storage + stored_path : stored_path;
}

DsResult<std::vector<std::string>> load_las_sources(const db::DatastoreSettings& state,
                                                    std::vector<std::string> borehole_ids,
                                                    std::optional<Credentials> credentials, const LasSourceStep& step) {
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
  for (auto& row : rows->sources) {
    if (current_work_cancelled()) return unexpected(cancelled_work());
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
      auto text = decoded(row, "Failed to decode LAS from the database as UTF-8");
      if (!text) continue;
      source.text = std::move(*text);
    } else {
      auto stored_path = decoded(row, "Failed to decode LAS path from the database as UTF-8");
      if (!stored_path) continue;
      auto path = las_file_path(state.data_storage, *stored_path);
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
