#pragma once
// The database side of the exports: the names used by the exported layers, the boreholes of a
// LAS export with their names, the layer LAS files, and the CSV files of boreholes. Each runs on
// a connection the caller holds; none applies rights (the handlers loaded only visible boreholes).

#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "database/connection.h"
#include "database/records.h"
#include "database/translation_lookup.h"
#include "server/datastore_api/datastore.h"
#include "server/exports/csv_export.h"
#include "server/exports/layer_las.h"
#include "server/exports/table_log_las.h"

namespace tvk::datastore {

DsResult<exports::NameTable> load_export_lithology_names(db::DbConnection& c, const db::LanguagePair& languages,
                                                         std::span<const std::string> borehole_ids);
DsResult<exports::NameTable> load_export_stratigraphy_names(db::DbConnection& c, const db::LanguagePair& languages,
                                                            std::span<const std::string> borehole_ids);

struct ExportBorehole {
  BoreholeRecord record;
  db::BoreholeTranslationRow translation;  // empty when it has none in either language
};
using ExportBoreholes = std::unordered_map<std::string, ExportBorehole>;

// The stored boreholes among the ids; an id that matches none is absent.
DsResult<ExportBoreholes> query_las_export_boreholes(db::DbConnection& c, std::span<const std::string> ids,
                                                     const db::LanguagePair& languages);

// The layer flags (include_strat, include_litho) per borehole.
using LayerFlags = std::unordered_map<std::string, std::pair<bool, bool>>;

struct LayerExportInput {
  std::vector<BoreholeRecord> layer_boreholes;  // one per request with a flag, never empty
  std::vector<std::string> requested_ids;       // whose layers' names are loaded
  const LayerFlags& flags;
  const std::unordered_map<std::string, exports::BoreholeWellEntries>& well_entries;
  const std::unordered_map<std::string, double>& steps;
  double default_step = 0;
};

// What the layer files are made of: the names used by the requested boreholes' layers, and the
// layers of each borehole of the list, loaded once per borehole.
struct LayerExportData {
  exports::NameTable lithology_names;
  exports::NameTable stratigraphy_names;
  std::vector<std::vector<LayerRecord>> layers;  // per distinct borehole of the list
  std::vector<std::size_t> list_of;              // per entry of the list: its position in `layers`
};

DsResult<LayerExportData> query_layer_export_data(db::DbConnection& c, const LayerExportInput& input,
                                                  const db::LanguagePair& languages, const LanguageId& default_language,
                                                  runtime::MemoryBudget& budget);

// One layer LAS file per borehole of the list that has layers, in the order of the list, each
// written to `files` as soon as it is made; made on no connection, the texts and their archive
// entries weighed against `budget` before the first sample. A borehole listed
// again gets its file again without a second sampling. Stops when the call has ended.
DsResult<void> build_layer_las_files(const LayerExportInput& input, const LayerExportData& data,
                                     runtime::MemoryBudget& budget, LasFileSink& files);

// The files of the requested logs kept in the log tables for the given boreholes (repeats
// allowed), in the order of their description rows; with credentials only the logs they may read.
// Each log's values are read, weighed against `budget` as they grow, and made
// into its file before the next log's are read; each text is weighed too.
DsResult<std::vector<exports::LasFileWithStep>> query_table_logs_las(
    db::DbConnection& c, const std::vector<std::string>& borehole_ids, const std::optional<Credentials>& credentials,
    const std::unordered_map<std::string, std::vector<std::string>>& requested_logs,
    const std::unordered_map<std::string, exports::BoreholeWellEntries>& well_entries, runtime::MemoryBudget& budget);

// The file of each loaded log, in their order; a log without well entries, or one that cannot be
// written, gives none. Stops when the call has ended.
DsResult<std::vector<exports::LasFileWithStep>> write_table_logs_las(
    std::span<const exports::LogWithValues> logs,
    const std::unordered_map<std::string, exports::BoreholeWellEntries>& well_entries, runtime::MemoryBudget& budget);

// One record per borehole, in their order, each text weighed against `budget`.
DsResult<std::vector<BoreholeCsvFiles>> query_csv_export(db::DbConnection& c,
                                                         const std::vector<BoreholeRecord>& boreholes,
                                                         const db::LanguagePair& languages,
                                                         const LanguageId& default_language,
                                                         runtime::MemoryBudget& budget);

// The record of each borehole from its layers and survey at the same position. Stops when the
// call has ended.
DsResult<std::vector<BoreholeCsvFiles>> write_csv_files(const std::vector<BoreholeRecord>& boreholes,
                                                        const LayerLists& layers, const DirectionalLists& surveys,
                                                        const exports::NameTable& lithology_names,
                                                        const exports::NameTable& stratigraphy_names,
                                                        runtime::MemoryBudget& budget);

}  // namespace tvk::datastore
