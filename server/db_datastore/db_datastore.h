#pragma once
// The datastore over PostgreSQL: every query on a pooled connection, with the few settings the
// queries need, all fixed when the object is made.

#include <memory>
#include <optional>

#include "database/datastore_setup.h"
#include "helpers/runtime/memory_budget.h"
#include "server/datastore_api/datastore.h"

namespace tvk::datastore {

class TextureReadObserver;

class DbDatastore final : public Datastore {
 public:
  // `state` is what the database layer's `create` made: the pool and the settings. `build_budget`
  // is the process's memory bound, against which what a call builds before its first reply is
  // weighed before it is made: the LAS texts, documents, files and CSV texts of an export, and the
  // LAS texts, documents and records of the log operations; it outlives the datastore.
  // `texture_reads`, if any, hears what the readers of fetch_lithology_textures' streams do
  // (texture_stream.h).
  DbDatastore(std::shared_ptr<const db::DatastoreSettings> state, runtime::MemoryBudget& build_budget,
              std::shared_ptr<TextureReadObserver> texture_reads = nullptr)
      : state_(std::move(state)), build_budget_(build_budget), texture_reads_(std::move(texture_reads)) {}

  const db::DatastoreSettings& state() const noexcept { return *state_; }

  DsResult<std::vector<std::string>> fetch_supported_languages() const override;
  DsResult<std::int64_t> count_boreholes(std::optional<Filter> filter, Credentials credentials) const override;
  DsResult<BoreholeRecord> fetch_borehole(std::string id, Credentials credentials) const override;
  DsResult<std::vector<BoreholeRecord>> fetch_boreholes(std::optional<Filter> filter,
                                                        Credentials credentials) const override;
  DsResult<std::vector<BoreholeTranslation>> fetch_borehole_translations(LanguageId language,
                                                                         std::vector<std::string> borehole_ids,
                                                                         Credentials credentials) const override;
  DsResult<std::vector<BoreholeRecord>> fetch_boreholes_by_ids(std::vector<std::string> ids,
                                                               Credentials credentials) const override;
  DsResult<LayerLists> fetch_layers(std::vector<BoreholeRecord> boreholes, std::optional<Filter> filter) const override;
  DsResult<std::vector<LayerTranslation>> fetch_layer_translations(LanguageId language,
                                                                   std::vector<std::string> layer_ids,
                                                                   Credentials credentials) const override;
  DsResult<DirectionalLists> fetch_directional_data(std::vector<BoreholeRecord> boreholes) const override;
  DsResult<std::vector<BoreholeLogsRecord>> fetch_logs(std::vector<BoreholeRecord> boreholes,
                                                       Credentials credentials) const override;
  DsResult<std::vector<BoreholeLogValues>> fetch_log_values(std::vector<LogValuesRequest> requests,
                                                            Credentials credentials) const override;
  DsResult<std::vector<BoreholeMetadataRecord>> fetch_borehole_metadata(std::vector<std::string> borehole_ids,
                                                                        Credentials credentials) const override;
  DsResult<std::vector<LogOverview>> fetch_log_overview() const override;
  DsResult<std::vector<ClassificationEntry>> fetch_stratigraphy_data(LanguageId language) const override;
  DsResult<std::vector<ClassificationEntry>> fetch_lithology_data(LanguageId language) const override;
  DsResult<std::unique_ptr<LithologyTextureStream>> fetch_lithology_textures() const override;
  DsResult<LasExport> export_boreholes_las(std::optional<LanguageId> language, std::vector<BoreholeLasRequest> requests,
                                           double default_step, Credentials credentials,
                                           LasFileSink& files) const override;
  DsResult<std::vector<BoreholeCsvFiles>> export_boreholes_csv(std::optional<LanguageId> language,
                                                               std::vector<BoreholeRecord> boreholes) const override;
  std::any as_any() const override { return this; }

 private:
  std::shared_ptr<const db::DatastoreSettings> state_;
  runtime::MemoryBudget& build_budget_;
  std::shared_ptr<TextureReadObserver> texture_reads_;
};

}  // namespace tvk::datastore
