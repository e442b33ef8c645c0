#pragma once
// The layer and directional-data loads on a connection the caller already holds, shared by the
// query operations and the exports (which run several loads on one connection).

#include <optional>
#include <vector>

#include "database/connection.h"
#include "helpers/runtime/memory_budget.h"
#include "server/datastore_api/datastore.h"

namespace tvk::datastore {

// One list of layers per given borehole, in their order, each with its lithology shares and
// ordered by depth; a layer filter narrows the layers. The layers and their shares are weighed
// against `budget` as their rows arrive: RESOURCE_EXHAUSTED when they do not fit.
DsResult<LayerLists> query_filtered_layers(db::DbConnection& c, const std::vector<BoreholeRecord>& boreholes,
                                           const std::optional<Filter>& filter, const LanguageId& default_language,
                                           runtime::MemoryBudget& budget);

// One list of survey records per given borehole, in their order, weighed against `budget`
// as their rows arrive.
DsResult<DirectionalLists> query_directional_data(db::DbConnection& c, const std::vector<BoreholeRecord>& boreholes,
                                                  runtime::MemoryBudget& budget);

}  // namespace tvk::datastore
