#pragma once
// The stored logs of boreholes as LAS texts. Each row of borehole_logs names its storage kind:
// a LAS text in the database, a LAS file below data_storage, or values in the log tables. The
// loader hands every loaded LAS text to the caller's step and returns the boreholes whose logs
// lie in the tables; a text that cannot be decoded or read (a file whose size cannot be read, a
// fetched text that is not the row its head named) is logged at WARN and skipped.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "database/datastore_setup.h"
#include "helpers/runtime/memory_budget.h"
#include "server/borehole_logs/las_source.h"
#include "server/datastore_api/datastore_error.h"
#include "server/datastore_api/records.h"

namespace tvk::datastore {

// The storage kinds, compared with the whole log_format, byte for byte.
inline constexpr const char* kLasInternal = "LAS_INTERNAL";
inline constexpr const char* kLasExternal = "LAS_EXTERNAL";
inline constexpr const char* kInDatabase = "IN_DATABASE";

using LasSourceStep = std::function<Result<void, Report>(borehole_logs::LasSource)>;

// Loads the rows of `borehole_ids` (one statement, without the LAS texts) and, when rights are
// enforced and `credentials` is given, the logs they grant; then hands each LAS text to `step`, in
// row order. A text is loaded only as its step nears, a few megabytes of texts at a time, each
// weighed against `budget` before it is loaded: a database text at three times
// its length (libpq's buffer, the result and the copy), a file at its size, until it is read. The
// heads and the database texts are read in one snapshot, on one pooled connection held until the
// last text is fetched, so a table written meanwhile gives the rows it held when the load began.
// Returns the borehole ids of the rows stored in tables, in row order with repeats. Fails on a
// failed query, on a storage kind other than the three (NotFound), on a text that does not fit
// (RESOURCE_EXHAUSTED), when the call is gone, and with the first error of `step`; the rows after
// it are not examined.
DsResult<std::vector<std::string>> load_las_sources(const db::DatastoreSettings& state,
                                                    std::vector<std::string> borehole_ids,
                                                    std::optional<Credentials> credentials, const LasSourceStep& step,
                                                    runtime::MemoryBudget& budget);

// The full path of a stored file path: data_storage immediately followed by it (no separator).
std::string las_file_path(const std::optional<std::string>& data_storage, const std::string& stored_path);

}  // namespace tvk::datastore
