// The operations whose queries are not served yet answer an internal error.
#include "server/db_datastore/db_datastore.h"

namespace tvk::datastore {
namespace {

Unexpected<Report> not_implemented_yet(std::source_location loc = std::source_location::current()) {
  return unexpected(Report::from(Error::make("not implemented yet", loc)));
}

}  // namespace

DsResult<LasExport> DbDatastore::export_boreholes_las(std::optional<LanguageId>,
                                                                         std::vector<BoreholeLasRequest>, double,
                                                                         Credentials) const {
  return not_implemented_yet();
}
DsResult<std::vector<BoreholeCsvFiles>> DbDatastore::export_boreholes_csv(std::optional<LanguageId>,
                                                                          std::vector<BoreholeRecord>) const {
  return not_implemented_yet();
}

}  // namespace tvk::datastore
