#include "server/db_datastore/export_queries.h"

#include "database/loads.h"
#include "database/rows.h"
#include "database/select_frame.h"
#include "database/statements.h"
#include "server/db_datastore/assembly.h"
#include "server/db_datastore/layer_queries.h"

namespace tvk::datastore {
namespace {

Unexpected<Report> failure(Error e) { return unexpected(Report::from(std::move(e))); }

// Lists that belong position by position to the boreholes but differ in length: a fault here.
Unexpected<Report> length_mismatch() { return unexpected(Report::from(DatastoreError::internal())); }

}  // namespace

DsResult<exports::NameTable> load_export_lithology_names(db::DbConnection& c, const db::LanguagePair& languages,
                                                         std::span<const std::string> borehole_ids) {
  auto frame = db::make_query_distinct(
      db::and_used_lithologies_filter(db::box_lithology_query(languages, db::order_direction(languages)), borehole_ids));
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
    std::string id = row.id;
    boreholes.insert_or_assign(std::move(id), ExportBorehole{std::move(row), {}});
  }
  if (boreholes.empty()) return boreholes;
  auto translations = db::load_borehole_translations(c, found, languages);
  if (!translations) return failure(std::move(translations).error());
  for (auto& t : *translations) {
    auto it = boreholes.find(t.borehole_id);
    if (it != boreholes.end()) it->second.translation = std::move(t);
  }
  return boreholes;
}

DsResult<std::vector<ExportedLasFile>> query_layer_las_exports(db::DbConnection& c, const LayerExportInput& input,
                                                               const db::LanguagePair& languages,
                                                               const LanguageId& default_language) {
  auto lithology = load_export_lithology_names(c, languages, input.requested_ids);
  if (!lithology) return unexpected(std::move(lithology).error());
  auto stratigraphy = load_export_stratigraphy_names(c, languages, input.requested_ids);
  if (!stratigraphy) return unexpected(std::move(stratigraphy).error());
  auto lists = query_filtered_layers(c, input.layer_boreholes, std::nullopt, default_language);
  if (!lists) return unexpected(std::move(lists).error());
  if (lists->size() != input.layer_boreholes.size()) return length_mismatch();

  const exports::LayerLasContext context{input.well_entries, *lithology, *stratigraphy, input.steps,
                                         input.default_step};
  std::vector<ExportedLasFile> files;
  for (const auto& layers : *lists) {
    if (layers.empty()) continue;
    const std::string& id = layers.front().borehole_id;
    const auto [strat, litho] = input.flags.at(id);
    auto file = exports::build_layer_las(id, layers, strat, litho, context);
    if (!file) return unexpected(std::move(file).error());
    files.push_back(std::move(*file));
  }
  return files;
}

DsResult<std::vector<BoreholeCsvFiles>> query_csv_export(db::DbConnection& c,
                                                         const std::vector<BoreholeRecord>& boreholes,
                                                         const db::LanguagePair& languages,
                                                         const LanguageId& default_language) {
  const auto ids = ids_of(boreholes);
  auto lithology = load_export_lithology_names(c, languages, ids);
  if (!lithology) return unexpected(std::move(lithology).error());
  auto stratigraphy = load_export_stratigraphy_names(c, languages, ids);
  if (!stratigraphy) return unexpected(std::move(stratigraphy).error());
  auto layers = query_filtered_layers(c, boreholes, std::nullopt, default_language);
  if (!layers) return unexpected(std::move(layers).error());
  auto surveys = query_directional_data(c, boreholes);
  if (!surveys) return unexpected(std::move(surveys).error());
  if (layers->size() != boreholes.size() || surveys->size() != boreholes.size()) return length_mismatch();

  std::vector<BoreholeCsvFiles> files;
  files.reserve(boreholes.size());
  for (std::size_t i = 0; i < boreholes.size(); ++i) {
    auto record = exports::write_csv_export(boreholes[i], (*layers)[i], (*surveys)[i], *lithology, *stratigraphy);
    if (!record) return failure(std::move(record).error());
    files.push_back(std::move(*record));
  }
  return files;
}

}  // namespace tvk::datastore
