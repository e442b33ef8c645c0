// The two export operations of DbDatastore: the CSV files and the LAS files of boreholes.
#include <cmath>
#include <unordered_set>

#include "server/db_datastore/db_datastore.h"
#include "server/db_datastore/export_queries.h"
#include "server/db_datastore/pooled_operation.h"
#include "server/db_datastore/stored_logs_las.h"

namespace tvk::datastore {
namespace {

// What the requests of one LAS export ask for, by borehole.
struct RequestTables {
  // One request that asks for the original is enough to put its borehole here.
  std::unordered_set<std::string> original_ids;
  std::vector<std::string> request_ids;   // one per request, repeats kept
  std::vector<std::string> distinct_ids;  // the keys of logs_by_borehole, in first-request order
  // The log names of all requests for a borehole, joined in request order; a borehole for which no
  // log is asked has an empty list.
  std::unordered_map<std::string, std::vector<std::string>> logs_by_borehole;
  // One per request that wants stratigraphy or lithology, so a borehole can occur several times.
  std::vector<BoreholeRecord> layer_boreholes;
  // Whether stratigraphy and lithology are wanted, kept per borehole and not per request.
  LayerFlags layer_flags;
};

// Requests for A with log x, for B, and for A with log y and stratigraphy give request_ids A, B,
// A, distinct_ids A, B, the logs x, y for A and none for B, and A once in layer_boreholes.
RequestTables request_tables(std::vector<BoreholeLasRequest> requests) {
  RequestTables t;
  for (auto& r : requests) {
    const std::string& id = r.borehole.id;
    if (r.download_original) t.original_ids.insert(id);
    if (r.include_strat || r.include_litho) {
      t.layer_boreholes.push_back(r.borehole);
      // The last request that wants layers sets the flags for its borehole.
      t.layer_flags.insert_or_assign(id, std::pair(r.include_strat, r.include_litho));
    }
    t.request_ids.push_back(id);
    // An entry is made even without log names, and its first insertion is what puts the id into
    // distinct_ids just once.
    auto [it, inserted] = t.logs_by_borehole.try_emplace(id);
    if (inserted) t.distinct_ids.push_back(id);
    for (auto& name : r.include_logs) it->second.push_back(std::move(name));
  }
  return t;
}

// A borehole deleted after the handler loaded it is left out of everything that follows.
void drop_missing(RequestTables& t, const ExportBoreholes& found) {
  // The remaining entries keep their order. layer_flags is left alone: its entries are looked up
  // by the ids of layer boreholes, and those are thinned out here.
  auto missing = [&](const std::string& id) { return !found.contains(id); };
  std::erase_if(t.request_ids, missing);
  std::erase_if(t.distinct_ids, missing);
  std::erase_if(t.layer_boreholes, [&](const BoreholeRecord& b) { return missing(b.id); });
  std::erase_if(t.logs_by_borehole, [&](const auto& entry) { return missing(entry.first); });
}

using WellEntries = std::unordered_map<std::string, exports::BoreholeWellEntries>;

DsResult<WellEntries> well_entries_of(const ExportBoreholes& boreholes) {
  WellEntries entries;
  entries.reserve(boreholes.size());
  for (const auto& [id, b] : boreholes) {
    auto three = exports::borehole_well_entries(b.record, b.translation.long_name);
    if (!three) {
      // One borehole whose entries cannot be made ends the whole export; the message names it.
      return unexpected(
          Report::from(Error::make("Invalid LAS entry of borehole " + id + ": " + three.error().message())));
    }
    entries.emplace(id, std::move(*three));
  }
  return entries;
}

// The smallest absolute step of each borehole's log files; steps that cannot sample are left out.
void add_step(std::unordered_map<std::string, double>& steps, const std::string& id, double step) {
  const double a = std::fabs(step);
  if (!exports::usable_step(a)) return;
  auto [it, inserted] = steps.try_emplace(id, a);
  // The sign is dropped before comparing: if both can sample, steps of -0.5 and 0.2 leave 0.2.
  if (!inserted) it->second = std::min(it->second, a);
}

}  // namespace

DsResult<std::vector<BoreholeCsvFiles>> DbDatastore::export_boreholes_csv(std::optional<LanguageId> language,
                                                                          std::vector<BoreholeRecord> boreholes) const {
  const auto languages = db::language_pair(language, state_->default_locale);
  const auto& default_language = state_->default_locale;
  return run_on_pooled_connection(*state_->pool, [&](db::DbConnection& c) {
    return query_csv_export(c, boreholes, languages, default_language, build_budget_);
  });
}

DsResult<LasExport> DbDatastore::export_boreholes_las(std::optional<LanguageId> language,
                                                      std::vector<BoreholeLasRequest> requests, double default_step,
                                                      Credentials credentials, LasFileSink& files) const {
  const auto languages = db::language_pair(language, state_->default_locale);
  // The requests are consumed here; from now on the tables are the only record of what was asked.
  RequestTables tables = request_tables(std::move(requests));

  auto found = run_on_pooled_connection(*state_->pool, [&](db::DbConnection& c) {
    return query_las_export_boreholes(c, tables.distinct_ids, languages);
  });
  if (!found) return unexpected(std::move(found).error());
  // Done before anything else uses the tables, so that the ids left in them are those that get
  // well entries below.
  drop_missing(tables, *found);
  auto well_entries = well_entries_of(*found);
  if (!well_entries) return unexpected(std::move(well_entries).error());

  LasExport result;
  // request_ids has its last use here and is moved, while distinct_ids is still needed for the
  // names of the layer export.
  const BoreholeLogRequests log_requests{std::move(tables.request_ids), tables.original_ids, tables.logs_by_borehole,
                                         *well_entries};
  // Filled by the callback while the log files are written and read by the layer files afterwards,
  // so the log files must come first.
  std::unordered_map<std::string, double> steps;
  auto log_files = write_borehole_las(*state_, log_requests, std::move(credentials), result.results, build_budget_,
                                      [&](exports::LasFileWithStep f) -> DsResult<void> {
                                        // The step and the borehole id are read before the file is
                                        // moved into the sink on the next line.
                                        if (f.step) add_step(steps, f.file.borehole_id, *f.step);
                                        // Each file goes to the sink as soon as it is made; a
                                        // failure there is handed back through the callback and
                                        // ends the export.
                                        auto written = files.write(std::move(f.file));
                                        if (!written) return unexpected(std::move(written).error());
                                        return {};
                                      });
  if (!log_files) return unexpected(std::move(log_files).error());

  // Without a request for layers no second connection is taken, and the log files are the whole
  // answer.
  if (tables.layer_boreholes.empty()) return result;
  // The input is shared by the query and the file building, so both work on the same boreholes,
  // flags and steps.
  const LayerExportInput input{
      std::move(tables.layer_boreholes), tables.distinct_ids, tables.layer_flags, *well_entries, steps, default_step};
  auto layer_data = run_on_pooled_connection(*state_->pool, [&](db::DbConnection& c) {
    return query_layer_export_data(c, input, languages, state_->default_locale, build_budget_);
  });
  if (!layer_data) return unexpected(std::move(layer_data).error());
  // Built once the connection is back: a fine step makes them take seconds each.
  auto layer_files = build_layer_las_files(input, *layer_data, build_budget_, files);
  if (!layer_files) return unexpected(std::move(layer_files).error());
  return result;
}

}  // namespace tvk::datastore
