#pragma once
// Directional-data rows read column by column: the column types are checked once per result,
// not once per field. The reader only takes rows it can read exactly as decode_directional_data
// does; at anything that decoder would refuse it gives up, and the caller decodes the result
// with decode_directional_data for its error.

#include <optional>

#include "database/connection.h"
#include "database/records.h"

namespace tvk::db {

class SurveyColumns {
 public:
  // None when the result's columns are not the ones decode_directional_data reads.
  static std::optional<SurveyColumns> of(const QueryResult& result);

  // Reads the row into `out`; false when decode_directional_data would fail on it.
  bool read(int row, DirectionalData& out) const;

 private:
  explicit SurveyColumns(const QueryResult& result) : result_(&result) {}
  const QueryResult* result_;
};

}  // namespace tvk::db
