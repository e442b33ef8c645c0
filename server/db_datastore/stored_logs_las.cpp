/*
 * Makes the export files of the requested boreholes, first from their stored LAS texts, then from
 * the log tables. write_borehole_las turns the request lists into sets for quick lookup and has
 * load_las_sources pass each source to handle_source. That parses the text and either passes it on
 * unchanged, rebuilds it with the curves both requested and permitted, appends notes, or gives
 * nothing. What the loading returns then decides whether the log tables are queried. Finished
 * files leave through `made`, whose errors are passed back, and all steps draw on one memory
 * budget.
 */
#include "server/db_datastore/stored_logs_las.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/keyed_hash.h"
#include "helpers/log/log.h"
#include "las_reader/las_reader.h"
#include "las_writer/las_writer.h"
#include "server/borehole_logs/las_source.h"
#include "server/datastore_api/memory_room.h"
#include "server/db_datastore/export_queries.h"
#include "server/db_datastore/las_sources.h"
#include "server/db_datastore/pooled_operation.h"
#include "server/exports/las_file_writer.h"

namespace tvk::datastore {
namespace {

using exports::LasFileWithStep;

// Names looked up once each, so that a request's long list of logs costs no more for each
// curve of each stored file.
using NameSet = std::unordered_set<std::string_view, KeyedHash, std::equal_to<>>;
using RequestedNames = std::unordered_map<std::string_view, NameSet, KeyedHash, std::equal_to<>>;

// The depth step of a stored file in metres; absent for a time or index curve. A depth curve
// without a unit counts as metres (as the log values read it), one in another unit has none.
std::optional<double> stored_step(const las::ParsedLas& parsed) {
  // The first curve is the index, so a parsed file must have at least one curve.
  const auto& index = parsed.curves.front();
  if (index.mnemonic.key != las::CurveKey::Depth) return std::nullopt;
  auto step = las::well_value_as_number(parsed.well, las::WellMnemonic{las::WellKey::Step, {}});
  if (!step) return std::nullopt;
  if (!index.unit || index.unit->kind == las::UnitKind::Meters) return *step;
  // Feet become metres: a step of 0.5 gives 0.1524.
  if (index.unit->kind == las::UnitKind::Feet) return *step * 0.3048;
  return std::nullopt;
}

// The index and the kept columns of the stored rows.
class KeptColumns final : public exports::LasData {
 public:
  // Positions in `kept` count the columns of a stored row, where 0 is the index, so kept curves
  // start at 1. The rows are only referenced and must outlive this object.
  KeptColumns(const std::vector<las::DataRow>& rows, std::vector<std::size_t> kept)
      : rows_(rows), kept_(std::move(kept)) {}
  std::size_t index_count() const override { return rows_.size(); }
  double index_value(std::size_t i) const override { return rows_[i].values[0]; }
  std::size_t line_count() const override { return rows_.size(); }
  void line_values(std::size_t i, std::vector<double>& out) const override {
    out.clear();
    for (std::size_t k : kept_) out.push_back(rows_[i].values[k]);
  }

 private:
  const std::vector<las::DataRow>& rows_;
  std::vector<std::size_t> kept_;
};

Report failure(std::string message) { return Report::from(Error::make(std::move(message))); }

// How a refusal names a stored source: never by its path, which lies below the server's storage.
std::string source_name(const borehole_logs::LasSource& source) {
  return (source.path ? "The LAS file of borehole " : "The LAS text of borehole ") + source.borehole_id;
}

// What one stored source gives: a file, notes, or nothing.
Result<void, Report> handle_source(borehole_logs::LasSource source, const BoreholeLogRequests& requests,
                                   const RequestedNames& requested_names, const MadeLasFile& made,
                                   std::vector<LasExportResult>& notes, runtime::MemoryBudget& budget) {
  // Static, because `requested` is a reference and needs an empty set that outlasts the lookup. A
  // borehole without requested logs then takes the same path as the others.
  static const NameSet kNone;
  auto it = requested_names.find(source.borehole_id);
  const NameSet& requested = it == requested_names.end() ? kNone : it->second;

  auto parse_room = borehole_logs::take_document_room(source, budget);
  if (!parse_room) return unexpected(std::move(parse_room).error());
  auto parsed = las::parse_las(source.text);
  // Room for parsing is given back whether or not the parse succeeded, before a rebuilt text asks
  // for its own.
  parse_room->reset();
  if (!parsed) {
    log::event(log::Level::Warn, borehole_logs::kLogTarget, "Failed to parse log: " + las::to_string(parsed.error()),
               {{"borehole_id", source.borehole_id}, {"original_path", source.path.value_or("")}});
    // An unreadable text counts as success without a file, so one bad source does not fail the
    // export.
    return {};
  }
  // No list permits every curve, while an empty list permits none. The set holds views into
  // source.permitted_logs, which therefore has to stay in place until the end of this function.
  std::optional<NameSet> permitted;
  if (source.permitted_logs) permitted.emplace(source.permitted_logs->begin(), source.permitted_logs->end());
  auto allowed = [&](const std::string& name) { return !permitted || permitted->contains(name); };

  if (requests.original_ids.contains(source.borehole_id)) {
    std::vector<std::string> names;
    for (std::size_t k = 1; k < parsed->curves.size(); ++k)
      names.emplace_back(las::curve_name(parsed->curves[k].mnemonic));
    // One requested curve is enough to deliver the original, but every curve in it must be
    // permitted, since the text goes out whole. With curves A and B, A requested and only A
    // permitted, no file is made and a note names A.
    if (std::none_of(names.begin(), names.end(), [&](const auto& n) { return requested.contains(n); })) return {};
    if (std::all_of(names.begin(), names.end(), allowed)) {
      LasFileWithStep f;
      // Read before the text is moved out below, because the parsed document holds views into it.
      // The names are strings of their own and survive the move.
      f.step = stored_step(*parsed);
      f.file.borehole_id = source.borehole_id;
      f.file.include_logs = std::move(names);
      f.file.file_path = source.path;
      f.file.download_original = true;
      f.file.las = std::move(source.text);  // the document's views are not read again
      return made(std::move(f));
    }
    for (const auto& name : names) {
      // `permitted` is set here: without a list every curve is allowed and the branch above has
      // returned.
      if (permitted->contains(name) && requested.contains(name)) {
        notes.push_back(LasExportResult{source.borehole_id, name, true});
      }
    }
    return {};
  }

  auto doc = las::las_document_from_parsed(*parsed);
  if (!doc)
    return unexpected(failure("Failed to rebuild a stored LAS file of borehole " + source.borehole_id + ": " +
                              doc.error().message()));
  doc->validate_before_write = false;
  // Added before measuring, so that the measured size includes these entries. An original
  // delivered whole does not get them.
  if (auto w = requests.well_entries.find(source.borehole_id); w != requests.well_entries.end()) {
    exports::add_borehole_well_entries(*doc, w->second);
  }
  std::vector<std::size_t> kept;
  // The index curve is kept whatever was requested, and is not listed in include_logs.
  std::vector<las::LasEntry> curves = {doc->curves.front()};
  std::vector<std::string> include_logs;
  for (std::size_t k = 1; k < doc->curves.size(); ++k) {
    const std::string& name = doc->curves[k].mnemonic;
    // A requested curve that is not permitted is left out here without a note, unlike in the
    // original's case.
    if (!allowed(name) || !requested.contains(name)) continue;
    kept.push_back(k);
    curves.push_back(doc->curves[k]);
    include_logs.push_back(name);
  }
  // Without this a file holding only its index would be made.
  if (kept.empty()) return {};
  doc->curves = std::move(curves);
  const KeptColumns columns(parsed->data, std::move(kept));
  // Measuring comes first, so that room for the rebuilt text can be taken before the text exists.
  // A stop during measuring is reported as cancelled work, not as a failure of this file.
  auto measured = exports::measure_las_document(*doc, columns);
  if (!measured && measured.error().stopped()) return unexpected(cancelled_work());
  if (!measured)
    return unexpected(failure("Failed to rebuild a stored LAS file of borehole " + source.borehole_id + ": " +
                              measured.error().message()));
  auto text_room = datastore::take_room(budget, measured->size(), source_name(source) + ", rebuilt,");
  if (!text_room) return unexpected(std::move(text_room).error());
  LasFileWithStep f;
  f.step = stored_step(*parsed);
  f.file.borehole_id = source.borehole_id;
  f.file.include_logs = std::move(include_logs);
  f.file.file_path = source.path;
  auto text = measured->text();
  if (!text) return unexpected(cancelled_work());
  f.file.las = std::move(*text);
  return made(std::move(f));
}

}  // namespace

DsResult<void> write_borehole_las(const db::DatastoreSettings& state, const BoreholeLogRequests& requests,
                                  Credentials credentials, std::vector<LasExportResult>& notes,
                                  runtime::MemoryBudget& budget, const MadeLasFile& made) {
  // Stays empty when user rights are not enforced; both the stored sources and the table query
  // receive it in that form.
  std::optional<Credentials> passed;
  if (state.enforce_user_rights) passed = std::move(credentials);
  RequestedNames requested_names;
  // Repeated names collapse into one entry. The views point into `requests`, which outlives the
  // loading.
  for (const auto& [id, names] : requests.logs_by_borehole) requested_names[id].insert(names.begin(), names.end());
  auto in_database = load_las_sources(
      state, requests.request_ids, passed,
      [&](borehole_logs::LasSource source) {
        return handle_source(std::move(source), requests, requested_names, made, notes, budget);
      },
      budget);
  if (!in_database) return unexpected(std::move(in_database).error());
  // Nothing is left for the log tables, so no pooled connection is taken.
  if (in_database->empty()) return {};

  auto table_files = run_on_pooled_connection(*state.pool, [&](db::DbConnection& c) {
    return query_table_logs_las(c, *in_database, passed, requests.logs_by_borehole, requests.well_entries, budget);
  });
  if (!table_files) return unexpected(std::move(table_files).error());
  // Unlike the stored files, the table files all exist before the first is handed over. The first
  // error from `made` ends the loop, leaving the remaining files undelivered.
  for (auto& f : *table_files) {
    if (auto written = made(std::move(f)); !written) return written;
  }
  return {};
}

}  // namespace tvk::datastore
