#pragma once
// The values of requested curves of one parsed LAS document, each with the document's depth
// column in metres, made one record at a time.

#include <optional>
#include <string>
#include <vector>

#include "las_reader/las_reader.h"
#include "server/datastore_api/datastore_error.h"
#include "server/datastore_api/log_records.h"

namespace tvk::borehole_logs {

// Yields one record per requested mnemonic that names a curve, in the order requested. Holds a
// reference to the document, which must outlive it.
class LasCurveValues {
 public:
  LasCurveValues(const las::ParsedLas& las, std::string borehole_id, std::vector<double> depths,
                 std::vector<std::string> mnemonics)
      : las_(&las),
        borehole_id_(std::move(borehole_id)),
        depths_(std::move(depths)),
        mnemonics_(std::move(mnemonics)) {}

  // The next record, or nothing after the last; mnemonics that match no curve are passed over.
  std::optional<datastore::LogValuesRecord> next();
  // The mnemonics not yet consumed: an upper bound of the records still to come.
  std::size_t remaining() const noexcept { return mnemonics_.size() - consumed_; }

 private:
  const las::ParsedLas* las_;
  std::string borehole_id_;
  std::vector<double> depths_;
  std::vector<std::string> mnemonics_;
  std::size_t consumed_ = 0;
};

// Checks the depth curve (the first DEPT or DEPTH curve: NotFound without one; FailedToParseLas
// for a time unit or a unit other than feet or metres) and builds its column in metres.
datastore::DsResult<LasCurveValues> las_curve_values(const las::ParsedLas& las, std::string borehole_id,
                                                     std::vector<std::string> mnemonics);

// The column's samples, nullopt where a sample equals the NULL value.
std::vector<std::optional<double>> collect_curve_values(const las::CurveColumn& column);
// The column's samples times `factor`; NULL samples are scaled like the others.
std::vector<double> collect_depth_values(const las::CurveColumn& column, double factor);

}  // namespace tvk::borehole_logs
