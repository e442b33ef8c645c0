/*
 * Loads what the CSV and LAS exports need and makes their files. Both exports first load the
 * lithology and stratigraphy names their boreholes use, then the layers, and match layers to
 * boreholes by position. For LAS the layer query and the file building are separate steps, the
 * second needing no connection, while table-stored logs become files one by one as their values
 * are read. Larger pieces are weighed against the memory budget, and the file loops stop between
 * files when the work is cancelled.
 */
#include "server/db_datastore/export_queries.h"

#include "core/cancellation.h"
#include "database/loads.h"
#include "database/rows.h"
#include "database/select_frame.h"
#include "database/statements.h"
#include "server/datastore_api/memory_room.h"
#include "server/db_datastore/assembly.h"
#include "server/db_datastore/layer_queries.h"
#include "server/db_datastore/table_log_values.h"

namespace tvk::datastore {
namespace {

Unexpected<Report> failure(Error e) { return unexpected(Report::from(std::move(e))); }

// Lists that belong position by position to the boreholes but differ in length: a fault here.
Unexpected<Report> length_mismatch() { return unexpected(Report::from(DatastoreError::internal())); }

}  // namespace

// The filter limits the names to lithologies used by the given boreholes, and the distinct query
// keeps one that several of them use from coming back repeatedly.
DsResult<exports::NameTable> load_export_lithology_names(db::DbConnection& c, const db::LanguagePair& languages,
                                                         std::span<const std::string> borehole_ids) {
  auto frame = db::make_query_distinct(db::and_used_lithologies_filter(
      db::box_lithology_query(languages, db::order_direction(languages)), borehole_ids));
  auto rows = db::load_lithology_entries(c, frame);
  if (!rows) return failure(std::move(rows).error());
  return exports::name_table(std::move(*rows));
}

DsResult<exports::NameTable> load_export_stratigraphy_names(db::DbConnection& c, const db::LanguagePair& languages,
                                                            std::span<const std::string> borehole_ids) {
  auto frame = db::make_query_distinct(db::and_used_stratigraphies_filter(
      db::box_stratigraphy_query(languages, db::order_direction(languages)), borehole_ids));
  auto rows = db::load_stratigraphy_entries(c, frame);
  if (!rows) return failure(std::move(rows).error());
  return exports::name_table(std::move(*rows));
}

// Ids without a row are simply absent from the result, which is how the caller learns that a
// borehole is gone. A borehole without a translation keeps an empty one.
DsResult<ExportBoreholes> query_las_export_boreholes(db::DbConnection& c, std::span<const std::string> ids,
                                                     const db::LanguagePair& languages) {
  auto rows = db::load_rows(c, db::las_export_boreholes_statement(ids), db::decode_borehole);
  if (!rows) return failure(std::move(rows).error());
  ExportBoreholes boreholes;
  boreholes.reserve(rows->size());
  std::vector<std::string> found;
  found.reserve(rows->size());
  for (auto& row : *rows) {
    found.push_back(row.id);
    // Copied out first, because the row itself is moved into the map in the same call that takes
    // the key.
    std::string id = row.id;
    boreholes.insert_or_assign(std::move(id), ExportBorehole{std::move(row), {}});
  }
  // With no borehole found there is nothing to translate, and the second query is saved.
  if (boreholes.empty()) return boreholes;
  auto translations = db::load_borehole_translations(c, found, languages);
  if (!translations) return failure(std::move(translations).error());
  for (auto& t : *translations) {
    // Looked up with find so that a translation can never create an entry without a borehole
    // record.
    auto it = boreholes.find(t.borehole_id);
    if (it != boreholes.end()) it->second.translation = std::move(t);
  }
  return boreholes;
}

DsResult<LayerExportData> query_layer_export_data(db::DbConnection& c, const LayerExportInput& input,
                                                  const db::LanguagePair& languages, const LanguageId& default_language,
                                                  runtime::MemoryBudget& budget) {
  // Names are loaded for all requested boreholes, including those for which no layers are asked.
  auto lithology = load_export_lithology_names(c, languages, input.requested_ids);
  if (!lithology) return unexpected(std::move(lithology).error());
  auto stratigraphy = load_export_stratigraphy_names(c, languages, input.requested_ids);
  if (!stratigraphy) return unexpected(std::move(stratigraphy).error());
  // A borehole asked for by several requests is loaded once and gets a file per request.
  std::vector<BoreholeRecord> distinct;
  // The keys view the ids inside `input`, not those in `distinct`, whose strings may move when the
  // vector grows.
  std::unordered_map<std::string_view, std::size_t> position;
  LayerExportData data;
  data.list_of.reserve(input.layer_boreholes.size());
  for (const auto& b : input.layer_boreholes) {
    // The size before the insertion is the index the borehole is about to get. Layer boreholes A,
    // B, A give `distinct` A, B and list_of 0, 1, 0.
    auto [it, inserted] = position.try_emplace(b.id, distinct.size());
    if (inserted) distinct.push_back(b);
    data.list_of.push_back(it->second);
  }
  auto loaded = query_filtered_layers(c, distinct, std::nullopt, default_language, budget);
  if (!loaded) return unexpected(std::move(loaded).error());
  // list_of indexes the loaded lists by position, so a different length would pair boreholes with
  // the wrong layers or read past the end.
  if (loaded->size() != distinct.size()) return length_mismatch();
  data.lithology_names = std::move(*lithology);
  data.stratigraphy_names = std::move(*stratigraphy);
  data.layers = std::move(*loaded);
  return data;
}

// Works in three passes over list_of: plan each distinct borehole, take room for all archive
// entries, then write. Nothing is written before all plans and rooms have succeeded, so a failure
// in the first two passes leaves the sink without layer files.
DsResult<void> build_layer_las_files(const LayerExportInput& input, const LayerExportData& data,
                                     runtime::MemoryBudget& budget, LasFileSink& files) {
  const exports::LayerLasContext context{input.well_entries, data.lithology_names, data.stratigraphy_names, input.steps,
                                         input.default_step};
  // A borehole asked for again gets the same file: it is planned and sampled once.
  std::vector<std::optional<exports::LayerFilePlan>> plans(data.layers.size());
  for (const std::size_t list : data.list_of) {
    const auto& layers = data.layers[list];
    // A borehole without layers gets no plan, and the later passes skip it for that reason; the
    // test also guards the front() below.
    if (layers.empty() || plans[list]) continue;
    const std::string& id = layers.front().borehole_id;
    // at() relies on flags for each layer borehole; request_tables sets both together.
    const auto [strat, litho] = input.flags.at(id);
    auto plan = exports::plan_layer_las(id, layers, strat, litho, context);
    if (!plan) return unexpected(std::move(plan).error());
    plans[list] = std::move(*plan);
  }

  // The texts go into the archive in slices as they are made, so the archive's entries are what
  // the files take: their room is taken before the first sample, so that an answer that cannot fit
  // costs no sampling. Each entry gives its room back as it is written, when the archive's blocks
  // take theirs.
  std::vector<std::optional<runtime::MemoryBudget::Lease>> entry_rooms;
  entry_rooms.reserve(data.list_of.size());
  // Room is taken per request, not per borehole, since a repeated file is an archive entry of its
  // own. With list_of 0, 1, 0 and no layers in list 1, two rooms are taken.
  for (const std::size_t list : data.list_of) {
    if (!plans[list]) continue;
    const auto& plan = *plans[list];
    auto room = take_room(budget, files.entry_bytes(exports::layer_file_options(plan), plan.text_bytes),
                          exports::layer_data_name(plan.borehole_id));
    if (!room) return unexpected(std::move(room).error());
    entry_rooms.push_back(std::move(*room));
  }

  // Holds the number the sink gave to a list's first file, by which a repeat refers to it.
  std::vector<std::optional<std::size_t>> written(data.layers.size());
  // Counts only lists that have a plan, as the loop above did. Both loops must skip the same
  // lists, or a file would release the room of another.
  std::size_t entry = 0;
  for (const std::size_t list : data.list_of) {
    if (!plans[list]) continue;
    // Checked before each file because sampling one can take seconds.
    if (current_work_cancelled()) return unexpected(cancelled_work());
    entry_rooms[entry++].reset();
    if (written[list]) {
      if (auto again = files.write_again(exports::layer_file_options(*plans[list]), *written[list]); !again)
        return again;
      continue;
    }
    // The plan is sampled here, once per list; later occurrences take the branch above.
    auto number = exports::write_layer_las(*plans[list], files);
    if (!number) return unexpected(std::move(number).error());
    written[list] = *number;
  }
  return {};
}

// Finds the descriptions of the requested logs, then makes a file for each as its values arrive.
// The result follows the order of the descriptions, and a log for which no file is made is left
// out. Without credentials no rights filter is added, so the caller must mean to read regardless
// of rights.
DsResult<std::vector<exports::LasFileWithStep>> query_table_logs_las(
    db::DbConnection& c, const std::vector<std::string>& borehole_ids, const std::optional<Credentials>& credentials,
    const std::unordered_map<std::string, std::vector<std::string>>& requested_logs,
    const std::unordered_map<std::string, exports::BoreholeWellEntries>& well_entries, runtime::MemoryBudget& budget) {
  std::vector<db::RequestedLog> requested;
  for (const auto& id : borehole_ids) {
    auto it = requested_logs.find(id);
    // A borehole without requested logs is skipped, not an error.
    if (it == requested_logs.end()) continue;
    for (const auto& name : it->second) requested.push_back({id, name});
  }
  // Returns before any query when no log name is asked for.
  if (requested.empty()) return std::vector<exports::LasFileWithStep>{};
  auto with_logs = db::and_log_info_filter(db::log_descriptions_frame(), requested);
  if (!with_logs) return failure(std::move(with_logs).error());
  auto frame = std::move(*with_logs);
  if (credentials) {
    const db::UserRights rights{credentials->tvk_user, credentials->tvk_groups, credentials->web_user};
    // Both filters apply: the user needs rights to the borehole and to the log itself.
    frame = db::and_log_rights_filter(db::and_log_borehole_rights_filter(std::move(frame), rights), rights);
  }
  auto infos = db::load_log_infos(c, db::select_log_info_columns(db::make_query_distinct(std::move(frame))));
  if (!infos) return failure(std::move(infos).error());
  std::vector<std::string> log_ids;
  log_ids.reserve(infos->size());
  std::vector<exports::LogWithValues> logs;
  logs.reserve(infos->size());
  for (auto& i : *infos) {
    // log_ids and `logs` are filled in step, so one index stands for the same log in both.
    log_ids.push_back(std::move(i.log_id));
    logs.push_back({std::move(i.borehole_id), std::move(i.name), std::move(i.description), std::move(i.unit), {}, {}});
  }
  // The keys view the strings in log_ids, which must not change from here on. Ids 7, 9, 7 give 7
  // the positions 0 and 2, and 9 the position 1.
  std::unordered_map<std::string_view, std::vector<std::size_t>> positions;  // a log id may stand for several
  for (std::size_t k = 0; k < log_ids.size(); ++k) positions[log_ids[k]].push_back(k);

  // Each log's file is made as soon as its values are read, and its values freed before the next
  // log's are read; the files keep the order of the logs.
  std::vector<std::optional<exports::LasFileWithStep>> made(logs.size());
  std::vector<bool> written(logs.size(), false);
  auto write = [&](std::size_t k) -> DsResult<void> {
    // Set before the attempt, so that a log whose values were read but which yields no file is not
    // tried again in the last loop.
    written[k] = true;
    auto file = write_table_logs_las(std::span(&logs[k], 1), well_entries, budget);
    if (!file) return unexpected(std::move(file).error());
    if (!file->empty()) made[k] = std::move(file->front());
    return {};
  };
  auto values_name = [&](std::string_view log_id) {
    // Logs that share an id share their values, so the first position is enough for the name.
    const auto& log = logs[positions.at(log_id).front()];
    return "The values of the table-stored log " + log.name + " of borehole " + log.borehole_id;
  };
  auto read = read_table_logs_by_log(c, log_ids, budget, values_name,
                                     [&](std::string_view log_id, LogColumns& columns) -> DsResult<void> {
                                       auto it = positions.find(log_id);
                                       if (it == positions.end()) return {};
                                       for (const std::size_t k : it->second) {
                                         // The columns are lent to the log by swapping, without a
                                         // copy, and swapped back after the write. The next
                                         // position with the same id thus finds them filled again,
                                         // and the reader gets its buffers back even when the
                                         // write failed, as that is checked last.
                                         std::swap(logs[k].values, columns.values);
                                         std::swap(logs[k].depths, columns.depths);
                                         auto done = write(k);
                                         std::swap(logs[k].values, columns.values);
                                         std::swap(logs[k].depths, columns.depths);
                                         if (!done) return done;
                                       }
                                       return {};
                                     });
  if (!read) return unexpected(std::move(read).error());
  std::vector<exports::LasFileWithStep> files;
  for (std::size_t k = 0; k < logs.size(); ++k) {
    // The reader never called back for this log, so it is passed on with empty values, and the
    // writer decides whether a file comes of it.
    if (!written[k]) {
      // A log without values.
      if (auto done = write(k); !done) return unexpected(std::move(done).error());
    }
    if (made[k]) files.push_back(std::move(*made[k]));
  }
  return files;
}

// Makes at most one file per log, in the order given. The result can be shorter than the input, so
// callers must not match the two by position.
DsResult<std::vector<exports::LasFileWithStep>> write_table_logs_las(
    std::span<const exports::LogWithValues> logs,
    const std::unordered_map<std::string, exports::BoreholeWellEntries>& well_entries, runtime::MemoryBudget& budget) {
  std::vector<exports::LasFileWithStep> files;
  for (const auto& log : logs) {
    if (current_work_cancelled()) return unexpected(cancelled_work());
    auto entries = well_entries.find(log.borehole_id);
    // Without well entries a file has no header data, so the log is passed over without an error.
    if (entries == well_entries.end()) continue;
    auto file = exports::write_table_log_las(log, entries->second, budget);
    if (!file) return unexpected(std::move(file).error());
    // Success can also mean that there is no file; the two dereferences unwrap the result and then
    // the optional.
    if (*file) files.push_back(std::move(**file));
  }
  return files;
}

DsResult<std::vector<BoreholeCsvFiles>> query_csv_export(db::DbConnection& c,
                                                         const std::vector<BoreholeRecord>& boreholes,
                                                         const db::LanguagePair& languages,
                                                         const LanguageId& default_language,
                                                         runtime::MemoryBudget& budget) {
  const auto ids = ids_of(boreholes);
  auto lithology = load_export_lithology_names(c, languages, ids);
  if (!lithology) return unexpected(std::move(lithology).error());
  auto stratigraphy = load_export_stratigraphy_names(c, languages, ids);
  if (!stratigraphy) return unexpected(std::move(stratigraphy).error());
  // No filter is given, so the layers are not narrowed. Like the surveys below, they come as one
  // list per borehole in the order of `boreholes`.
  auto layers = query_filtered_layers(c, boreholes, std::nullopt, default_language, budget);
  if (!layers) return unexpected(std::move(layers).error());
  auto surveys = query_directional_data(c, boreholes, budget);
  if (!surveys) return unexpected(std::move(surveys).error());
  return write_csv_files(boreholes, *layers, *surveys, *lithology, *stratigraphy, budget);
}

// Gives one record per borehole, in the same order, or an error for the whole call; files already
// made are then dropped.
DsResult<std::vector<BoreholeCsvFiles>> write_csv_files(const std::vector<BoreholeRecord>& boreholes,
                                                        const LayerLists& layers, const DirectionalLists& surveys,
                                                        const exports::NameTable& lithology_names,
                                                        const exports::NameTable& stratigraphy_names,
                                                        runtime::MemoryBudget& budget) {
  // Checked once up front, because the loop reads all three lists with the same index.
  if (layers.size() != boreholes.size() || surveys.size() != boreholes.size()) return length_mismatch();
  std::vector<BoreholeCsvFiles> files;
  files.reserve(boreholes.size());
  // A single room object serves all boreholes, so the texts of the whole export are counted
  // together against the budget.
  exports::SmallTextsRoom texts(budget);
  for (std::size_t i = 0; i < boreholes.size(); ++i) {
    if (current_work_cancelled()) return unexpected(cancelled_work());
    auto record =
        exports::write_csv_export(boreholes[i], layers[i], surveys[i], lithology_names, stratigraphy_names, texts);
    if (!record) return unexpected(std::move(record).error());
    files.push_back(std::move(*record));
  }
  return files;
}

}  // namespace tvk::datastore
