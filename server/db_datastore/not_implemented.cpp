// The operations whose queries are not served yet answer an internal error.
#include "server/db_datastore/db_datastore.h"

namespace tvk::datastore {
namespace {

// The default argument is evaluated where the helper is called, so the error carries the location
// of the operation that was asked for and not of this helper. Calls must leave it out for that to
// hold.
Unexpected<Report> not_implemented_yet(std::source_location loc = std::source_location::current()) {
  return unexpected(Report::from(Error::make("not implemented yet", loc)));
}

}  // namespace

// The returned Unexpected converts to a DsResult of any value type, so the same helper serves
// string lists, records and the texture stream.
DsResult<std::vector<std::string>> DbDatastore::fetch_supported_languages() const { return not_implemented_yet(); }
// The parameters are unnamed because nothing reads them: an empty id list gets the error too, not
// an empty list.
DsResult<std::vector<BoreholeTranslation>> DbDatastore::fetch_borehole_translations(LanguageId,
                                                                                    std::vector<std::string>,
                                                                                    Credentials) const {
  return not_implemented_yet();
}
DsResult<std::vector<LayerTranslation>> DbDatastore::fetch_layer_translations(LanguageId, std::vector<std::string>,
                                                                              Credentials) const {
  return not_implemented_yet();
}
DsResult<std::vector<BoreholeLogsRecord>> DbDatastore::fetch_logs(std::vector<BoreholeRecord>, Credentials) const {
  return not_implemented_yet();
}
DsResult<std::vector<BoreholeLogValues>> DbDatastore::fetch_log_values(std::vector<LogValuesRequest>,
                                                                       Credentials) const {
  return not_implemented_yet();
}
DsResult<std::vector<BoreholeMetadataRecord>> DbDatastore::fetch_borehole_metadata(std::vector<std::string>,
                                                                                   Credentials) const {
  return not_implemented_yet();
}
DsResult<std::vector<LogOverview>> DbDatastore::fetch_log_overview() const { return not_implemented_yet(); }
// The error does not depend on the language asked for.
DsResult<std::vector<ClassificationEntry>> DbDatastore::fetch_stratigraphy_data(LanguageId) const {
  return not_implemented_yet();
}
DsResult<std::vector<ClassificationEntry>> DbDatastore::fetch_lithology_data(LanguageId) const {
  return not_implemented_yet();
}
// The caller gets an error in place of the pointer, not a null stream, so it must test the result
// before using it.
DsResult<std::unique_ptr<LithologyTextureStream>> DbDatastore::fetch_lithology_textures() const {
  return not_implemented_yet();
}

}  // namespace tvk::datastore
