#pragma once
// The datastore over PostgreSQL: every query on a pooled connection, with the few settings the
// queries need, all fixed when the object is made.

#include <filesystem>
#include <memory>
#include <optional>

#include "server/db_datastore/datastore.h"
#include "server/db_datastore/db_port.h"

namespace tvk::datastore {

struct DbDatastoreSettings {
  std::optional<std::filesystem::path> data_storage;
  std::optional<std::filesystem::path> texture_path;
  LanguageId default_locale;  // the configured default_locale, or "de"
  bool enforce_user_rights = false;
};

class DbDatastore final : public Datastore {
 public:
  DbDatastore(std::shared_ptr<port::Pool> pool, DbDatastoreSettings settings)
      : pool_(std::move(pool)), settings_(std::move(settings)) {}

  const DbDatastoreSettings& settings() const noexcept { return settings_; }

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
  DsResult<std::vector<LasExportResult>> export_boreholes_las(std::optional<LanguageId> language,
                                                              std::vector<BoreholeLasRequest> requests,
                                                              double default_step,
                                                              Credentials credentials) const override;
  DsResult<std::vector<BoreholeCsvFiles>> export_boreholes_csv(std::optional<LanguageId> language,
                                                               std::vector<BoreholeRecord> boreholes) const override;
  std::any as_any() const override { return this; }

 private:
  std::shared_ptr<port::Pool> pool_;
  DbDatastoreSettings settings_;
};

}  // namespace tvk::datastore
