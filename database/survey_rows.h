#pragma once
// Directional-data rows read column by column: the column types are checked once per statement,
// not once per field. The reader only takes rows it can read exactly as decode_directional_data
// does; at anything that decoder would refuse it gives up, and the caller decodes the row with
// decode_directional_data for its error.

#include "database/connection.h"
#include "database/records.h"

namespace tvk::db {

// Whether the result's columns are the ones decode_directional_data reads. Every row of one
// statement has the same columns, so one row's result answers for all of them.
bool survey_columns_readable(const QueryResult& result);

// Reads the row of a result whose columns are readable into `out`; false when
// decode_directional_data would fail on it.
bool read_survey_row(const QueryResult& result, int row, DirectionalData& out);

}  // namespace tvk::db
