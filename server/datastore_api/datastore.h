#pragma once
// The one interface through which the request handlers reach the database. Every query operation
// is synchronous here: the handlers already run on the blocking pool, and each operation takes a
// pooled connection and runs its statements on the calling thread.

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "server/datastore_api/core_types.h"
#include "server/datastore_api/datastore_error.h"
#include "server/datastore_api/export_records.h"
#include "server/datastore_api/log_records.h"
#include "server/datastore_api/records.h"
#include "server/datastore_api/texture_records.h"
#include "server/datastore_api/translation_records.h"

namespace tvk::datastore {

// Items of fetch_lithology_textures, pulled one at a time; nullopt after the last row. The
// stream reads ahead within a window of rows in hand. `still_held` tells it how many of the items
// already delivered the consumer still holds (not yet sent on): they count against the window,
// and so does the item delivered until the next call says otherwise. The next row can always be
// read, however many are held.
class LithologyTextureStream {
 public:
  virtual ~LithologyTextureStream() = default;
  virtual std::optional<DsResult<LithologyTexture>> next(std::size_t still_held = 0) = 0;
};

using LayerLists = std::vector<std::vector<LayerRecord>>;
using DirectionalLists = std::vector<std::vector<DirectionalData>>;

// The operations in their fixed order (slot 0 first).
class Datastore {
 public:
  virtual ~Datastore() = default;

  virtual DsResult<std::vector<std::string>> fetch_supported_languages() const = 0;  // 0
  virtual DsResult<std::int64_t> count_boreholes(std::optional<Filter> filter,
                                                 Credentials credentials) const = 0;                   // 1
  virtual DsResult<BoreholeRecord> fetch_borehole(std::string id, Credentials credentials) const = 0;  // 2
  virtual DsResult<std::vector<BoreholeRecord>> fetch_boreholes(std::optional<Filter> filter,
                                                                Credentials credentials) const = 0;  // 3
  virtual DsResult<std::vector<BoreholeTranslation>> fetch_borehole_translations(
      LanguageId language, std::vector<std::string> borehole_ids, Credentials credentials) const = 0;  // 4
  virtual DsResult<std::vector<BoreholeRecord>> fetch_boreholes_by_ids(std::vector<std::string> ids,
                                                                       Credentials credentials) const = 0;  // 5
  virtual DsResult<LayerLists> fetch_layers(std::vector<BoreholeRecord> boreholes,
                                            std::optional<Filter> filter) const = 0;  // 6
  virtual DsResult<std::vector<LayerTranslation>> fetch_layer_translations(LanguageId language,
                                                                           std::vector<std::string> layer_ids,
                                                                           Credentials credentials) const = 0;  // 7
  virtual DsResult<DirectionalLists> fetch_directional_data(std::vector<BoreholeRecord> boreholes) const = 0;   // 8
  virtual DsResult<std::vector<BoreholeLogsRecord>> fetch_logs(std::vector<BoreholeRecord> boreholes,
                                                               Credentials credentials) const = 0;  // 9
  virtual DsResult<std::vector<BoreholeLogValues>> fetch_log_values(std::vector<LogValuesRequest> requests,
                                                                    Credentials credentials) const = 0;  // 10
  virtual DsResult<std::vector<BoreholeMetadataRecord>> fetch_borehole_metadata(
      std::vector<std::string> borehole_ids, Credentials credentials) const = 0;                              // 11
  virtual DsResult<std::vector<LogOverview>> fetch_log_overview() const = 0;                                  // 12
  virtual DsResult<std::vector<ClassificationEntry>> fetch_stratigraphy_data(LanguageId language) const = 0;  // 13
  virtual DsResult<std::vector<ClassificationEntry>> fetch_lithology_data(LanguageId language) const = 0;     // 14
  virtual DsResult<std::unique_ptr<LithologyTextureStream>> fetch_lithology_textures() const = 0;             // 15
  virtual DsResult<LasExport> export_boreholes_las(std::optional<LanguageId> language,
                                                   std::vector<BoreholeLasRequest> requests, double default_step,
                                                   Credentials credentials, LasFileSink& files) const = 0;  // 16
  virtual DsResult<std::vector<BoreholeCsvFiles>> export_boreholes_csv(
      std::optional<LanguageId> language, std::vector<BoreholeRecord> boreholes) const = 0;  // 17
  // The implementing object, for a holder that needs to know which one it is.
  // A `const DbDatastore*` (or the pointer type of another implementation).
  virtual std::any as_any() const = 0;  // 18
};

}  // namespace tvk::datastore
