#pragma once
// The layer and directional-data loads on a connection the caller already holds, shared by the
// query operations and the exports (which run several loads on one connection).

#include <optional>
#include <vector>

#include "database/connection.h"
#include "server/datastore_api/datastore.h"

namespace tvk::datastore {

// One list of layers per given borehole, in their order, each with its lithology shares and
// ordered by depth; a layer filter narrows the layers.
DsResult<LayerLists> query_filtered_layers(db::DbConnection& c, const std::vector<BoreholeRecord>& boreholes,
                                           const std::optional<Filter>& filter, const LanguageId& default_language);

// One list of survey records per given borehole, in their order.
DsResult<DirectionalLists> query_directional_data(db::DbConnection& c, const std::vector<BoreholeRecord>& boreholes);

}  // namespace tvk::datastore
