#pragma once
// The filter document of a request's `filter_json`, read into the datastore's filter.

#include <string>
#include <string_view>

#include "core/error.h"
#include "server/db_datastore/core_types.h"

namespace tvk::handlers {

// The error's message is the reader's description, with " at line L column C" where known.
Result<datastore::Filter> parse_filter(std::string_view filter_json);

}  // namespace tvk::handlers
