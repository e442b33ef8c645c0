#pragma once
// The values of requested curves of one parsed LAS document, each with the document's depth
// column in metres, made one record at a time.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/keyed_hash.h"
#include "helpers/runtime/memory_budget.h"
#include "las_reader/las_reader.h"
#include "server/datastore_api/datastore_error.h"
#include "server/datastore_api/log_records.h"

namespace tvk::borehole_logs {

// Yields one record per requested mnemonic that names a curve, in the order requested. Holds a
// reference to the document, which must outlive it. The records share the depth column, and a
// mnemonic requested again shares the values of its first record.
class LasCurveValues {
 public:
  LasCurveValues(const las::ParsedLas& las, std::string borehole_id, datastore::SharedDepths depths,
                 std::vector<std::string> mnemonics, runtime::MemoryBudget& budget);

  // The next record, or nothing after the last; mnemonics that match no curve are passed over.
  // Fails with RESOURCE_EXHAUSTED when the budget has no room for the record's values.
  datastore::DsResult<std::optional<datastore::LogValuesRecord>> next();

 private:
  const las::ParsedLas* las_;
  std::string borehole_id_;
  datastore::SharedDepths depths_;
  std::vector<std::string> mnemonics_;
  std::size_t consumed_ = 0;
  runtime::MemoryBudget* budget_;  // never null; a pointer, as las_, so that the values move
  double null_;
  // The first free-text curve of each mnemonic, and the values made for each curve that a record
  // still holds (the overview's records go at once, and their values with them).
  std::unordered_map<std::string_view, std::size_t, KeyedHash, std::equal_to<>> curve_of_;
  std::vector<std::weak_ptr<const datastore::ValueColumn>> values_made_;
};

// Checks the depth curve (the first DEPT or DEPTH curve: NotFound without one; FailedToParseLas
// for a time unit or a unit other than feet or metres) and builds its column in metres, weighed
// against `budget` before it is made.
datastore::DsResult<LasCurveValues> las_curve_values(const las::ParsedLas& las, std::string borehole_id,
                                                     std::vector<std::string> mnemonics, runtime::MemoryBudget& budget);

// Makes the records of `mnemonics` as las_curve_values and next() do and hands each to `take` as
// soon as it is made; fails with the first failure of either.
Result<void, datastore::Report> each_curve_values(const las::ParsedLas& las, std::string borehole_id,
                                                  std::vector<std::string> mnemonics, runtime::MemoryBudget& budget,
                                                  const std::function<void(datastore::LogValuesRecord)>& take);

// The column's samples, nullopt where a sample equals the NULL value.
std::vector<std::optional<double>> collect_curve_values(const las::CurveColumn& column);

// The column's samples times `factor`; NULL samples are scaled like the others.
std::vector<double> collect_depth_values(const las::CurveColumn& column, double factor);

}  // namespace tvk::borehole_logs
