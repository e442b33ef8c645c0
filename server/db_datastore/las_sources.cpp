#include "server/db_datastore/las_sources.h"

#include <algorithm>
#include <unordered_map>

#include "core/cancellation.h"
#include "database/loads.h"
#include "database/statements.h"
#include "helpers/log/log.h"
#include "helpers/log/utf8.h"
#include "server/datastore_api/memory_room.h"
#include "server/db_datastore/pooled_operation.h"
#include "server/db_datastore/source_texts.h"
#include "server/db_datastore/text_file.h"
#include "server/db_datastore/weighed_rows.h"

namespace tvk::datastore {
namespace {

// The texts fetched together: as many rows as fit in this many bytes, one row at least.
constexpr std::size_t kBatchBytes = std::size_t{4} << 20;

void warn(std::string_view message, log::Fields fields) {
  log::event(log::Level::Warn, borehole_logs::kLogTarget, message, std::move(fields));
}

// The text of a database row, or nothing (logged) when its bytes are not UTF-8.
std::optional<std::string> decoded(const std::string& borehole_id, std::string& bytes, std::string_view failure) {
  if (auto bad = first_invalid_utf8(bytes)) {
    warn(failure, {{"borehole_id", borehole_id}, {"error", log::Display{utf8_error_text(*bad)}}});
    return std::nullopt;
  }
  return std::move(bytes);
}

// One load: the rows in the order of the heads statement, each handed to the step in turn. The
// database texts are fetched in batches on the connection that read the heads, inside the same
// snapshot, so that each text is the one of the row its head named.
class SourceWalk {
 public:
  SourceWalk(const db::DatastoreSettings& state, const LasSourceStep& step, runtime::MemoryBudget& budget)
      : state_(state), step_(step), budget_(budget) {}

  DsResult<void> read_heads(db::DbConnection& c, const std::vector<std::string>& ids,
                            const std::optional<db::UserRights>& rights) {
    // The heads arrive one by one, each with its place in the list weighed before it is kept.
    RoomInBlocks room(budget_);
    auto bytes = [&](const db::LogSourceHead& head) {
      const std::size_t own = heap_bytes_of(head);
      return rows_.size() < rows_.capacity() ? own : own + grown_capacity(rows_.size()) * sizeof(SourceRow);
    };
    auto read =
        take_weighed_rows(c, db::log_source_heads_statement(ids, kLasExternal), db::decode_log_source_head, room,
                          "The log sources of the boreholes requested", bytes, [&](db::LogSourceHead&& head) {
                            if (head.log_format == kLasInternal) texts_end_ = rows_.size() + 1;
                            rows_.push_back(SourceRow{std::move(head), std::nullopt});
                          });
    if (!read) return read;
    if (rights) {
      auto granted = db::load_permitted_log_ids(c, ids, *rights);
      if (!granted) return unexpected(Report::from(std::move(granted).error()));
      for (auto& [borehole_id, log_id] : *granted) permitted_[borehole_id].push_back(std::move(log_id));
    }
    return {};
  }

  // Hands on the rows while texts remain to be fetched on `c`; without a connection, the rest.
  DsResult<void> walk(db::DbConnection* c) {
    for (; next_ < rows_.size(); ++next_) {
      if (c && fetched_up_to_ >= texts_end_) return {};
      if (current_work_cancelled()) return unexpected(cancelled_work());
      auto handed = hand_on(c, next_);
      if (!handed) return handed;
    }
    return {};
  }

  std::vector<std::string> in_database() { return std::move(in_database_); }

 private:
  DsResult<void> hand_on(db::DbConnection* c, std::size_t i) {
    db::LogSourceHead& row = rows_[i].head;
    const bool internal = row.log_format == kLasInternal;
    const bool external = row.log_format == kLasExternal;
    if (!internal && !external) {
      if (row.log_format != kInDatabase) return unexpected(Report::from(DatastoreError::not_found()));
      in_database_.push_back(std::move(row.borehole_id));
      return {};
    }
    borehole_logs::LasSource source;
    if (state_.enforce_user_rights) {
      auto granted = permitted_.find(row.borehole_id);
      source.permitted_logs = granted == permitted_.end() ? std::vector<std::string>{} : granted->second;
    }
    if (internal) {
      if (i >= fetched_up_to_) {
        auto fetched = fetch_text_batch(*c, i);
        if (!fetched) return fetched;
      }
      std::optional<std::string> fetched_text = std::move(rows_[i].text);
      rows_[i].text.reset();
      if (!fetched_text) {
        warn("Failed to load LAS from the database",
             {{"borehole_id", row.borehole_id}, {"error", log::Display{"the row changed while it was read"}}});
        return {};
      }
      auto text = decoded(row.borehole_id, *fetched_text, "Failed to decode LAS from the database as UTF-8");
      if (!text) return {};
      source.text = std::move(*text);
    } else {
      auto stored_path = decoded(row.borehole_id, row.log, "Failed to decode LAS path from the database as UTF-8");
      if (!stored_path) return {};
      auto path = las_file_path(state_.data_storage, *stored_path);
      auto content = read_weighed_file(row.borehole_id, path);
      if (!content) return unexpected(std::move(content).error());
      if (!*content) return {};
      source.text = std::move(**content);
      source.path = std::move(path);
    }
    source.borehole_id = std::move(row.borehole_id);
    auto stepped = step_(std::move(source));
    if (!stepped) return unexpected(std::move(stepped).error());
    return {};
  }

  // The content of a LAS file, read with room for its size held until it is read; nothing
  // (logged) when it cannot be opened, sized or read.
  DsResult<std::optional<std::string>> read_weighed_file(const std::string& borehole_id, const std::string& path) {
    auto skipped = [&](const FileReadError& e) {
      warn("Failed to load LAS file from the file system",
           {{"borehole_id", borehole_id}, {"error", log::Display{e.text}}, {"path", path}});
      return std::optional<std::string>();
    };
    auto file = OpenTextFile::open(path);
    if (!file) return skipped(file.error());
    auto room = datastore::take_room(budget_, file->size(), "The LAS file of borehole " + borehole_id);
    if (!room) return unexpected(std::move(room).error());
    auto content = file->read();
    if (!content) return skipped(content.error());
    return std::optional<std::string>(std::move(*content));
  }

  // Fetches the texts of the database LAS rows from `first` on that fit in one batch, weighed
  // against the budget before they are fetched, and sets where the next batch begins.
  DsResult<void> fetch_text_batch(db::DbConnection& c, std::size_t first) {
    std::vector<std::size_t> batch;
    std::vector<std::string> tids;
    std::size_t bytes = 0;
    std::size_t largest = 0;
    std::size_t end = first;
    for (; end < rows_.size(); ++end) {
      const db::LogSourceHead& head = rows_[end].head;
      if (head.log_format != kLasInternal) continue;
      if (!batch.empty() && bytes + head.bytes > kBatchBytes) break;
      batch.push_back(end);
      tids.push_back(head.tid);
      bytes += head.bytes;
      largest = std::max(largest, head.bytes);
    }
    // The rows come one at a time: the texts copied out so far, and for the largest row libpq's
    // input buffer and its result besides its copy.
    auto room = datastore::take_room(budget_, bytes + 2 * largest,
                                     "The LAS text of borehole " + rows_[first].head.borehole_id +
                                         (batch.size() > 1 ? " and those loaded with it" : ""));
    if (!room) return unexpected(std::move(room).error());
    TextPlacement placement(rows_, batch);
    auto fetched = db::take_log_source_texts(c, tids, kLasInternal,
                                             [&](db::LogSourceText text) { placement.place(std::move(text)); });
    if (!fetched) return unexpected(Report::from(std::move(fetched).error()));
    fetched_up_to_ = end;
    return {};
  }

  const db::DatastoreSettings& state_;
  const LasSourceStep& step_;
  runtime::MemoryBudget& budget_;
  std::vector<SourceRow> rows_;
  std::unordered_map<std::string, std::vector<std::string>> permitted_;  // borehole id -> log ids
  std::vector<std::string> in_database_;
  std::size_t next_ = 0;           // the next row to hand on
  std::size_t fetched_up_to_ = 0;  // the rows before it had their texts fetched
  std::size_t texts_end_ = 0;      // the position after the last database text
};

}  // namespace

std::string las_file_path(const std::optional<std::string>& data_storage, const std::string& stored_path) {
  return data_storage ? *data_storage + stored_path : stored_path;
}

DsResult<std::vector<std::string>> load_las_sources(const db::DatastoreSettings& state,
                                                    std::vector<std::string> borehole_ids,
                                                    std::optional<Credentials> credentials, const LasSourceStep& step,
                                                    runtime::MemoryBudget& budget) {
  std::optional<db::UserRights> rights;
  if (state.enforce_user_rights && credentials) {
    rights = db::UserRights{std::move(credentials->tvk_user), std::move(credentials->tvk_groups),
                            std::move(credentials->web_user)};
  }
  SourceWalk walk(state, step, budget);
  // The connection is held until the last database text is fetched; the rows after it are handed
  // on without it.
  auto read = run_on_pooled_connection(*state.pool, [&](db::DbConnection& c) -> DsResult<void> {
    if (borehole_ids.empty()) return {};
    auto begun = c.begin_read_snapshot();
    if (!begun) return unexpected(Report::from(std::move(begun).error()));
    // Ended however the walk ends, a throwing step included. Nothing was written: a failed end
    // leaves the connection inside its transaction, and the pool then closes it.
    struct EndSnapshot {
      db::DbConnection& c;
      ~EndSnapshot() { (void)c.end_transaction(); }
    } end_snapshot{c};
    auto walked = walk.read_heads(c, borehole_ids, rights);
    if (walked) walked = walk.walk(&c);
    return walked;
  });
  if (!read) return unexpected(std::move(read).error());
  auto rest = walk.walk(nullptr);
  if (!rest) return unexpected(std::move(rest).error());
  return walk.in_database();
}

}  // namespace tvk::datastore
