/*
 * Turns curves of a parsed LAS document into log records with a common depth column in metres. The
 * factory function finds the depth curve, picks the conversion factor, takes room from the memory
 * budget and builds the depths; the object it returns then makes one record per call. Value
 * columns are remembered through weak pointers, so a repeated mnemonic shares them only while an
 * earlier record is still held. The callback variant drives the same two steps to the end.
 */
#include "server/borehole_logs/curve_values.h"

#include <limits>

#include "server/datastore_api/memory_room.h"

namespace tvk::borehole_logs {
namespace {

constexpr double kMetresPerFoot = 0.3048;

// The default argument is evaluated where `failure` is called, so the report carries the caller's
// location rather than this line.
Unexpected<datastore::Report> failure(datastore::DatastoreError e,
                                      std::source_location loc = std::source_location::current()) {
  return unexpected(datastore::Report::from(std::move(e), loc));
}

}  // namespace

std::vector<std::optional<double>> collect_curve_values(const las::CurveColumn& column) {
  std::vector<std::optional<double>> values;
  values.reserve(column.rows.size());
  for (const auto& row : column.rows) {
    const double v = row.values[column.column];
    // With a NULL of -999.25 a sample of -999.25 becomes nullopt. If the NULL value is NaN the
    // comparison is never true, and every sample is kept, NaN ones included.
    values.push_back(v == column.null ? std::nullopt : std::optional<double>(v));
  }
  return values;
}

std::vector<double> collect_depth_values(const las::CurveColumn& column, double factor) {
  std::vector<double> depths;
  depths.reserve(column.rows.size());
  // At the factor for feet, 1000 becomes 304.8 and a NULL of -999.25 becomes -304.5714, so the
  // result can no longer be compared with the NULL value.
  for (const auto& row : column.rows) depths.push_back(row.values[column.column] * factor);
  return depths;
}

datastore::DsResult<LasCurveValues> las_curve_values(const las::ParsedLas& las, std::string borehole_id,
                                                     std::vector<std::string> mnemonics,
                                                     runtime::MemoryBudget& budget) {
  // The search stops at the first depth curve; its unit alone decides the factor, even if another
  // depth curve follows.
  const las::CurveLine* depth = nullptr;
  for (const auto& curve : las.curves) {
    if (curve.mnemonic.key == las::CurveKey::Depth) {
      depth = &curve;
      break;
    }
  }
  if (!depth) return failure(datastore::DatastoreError::not_found());
  double factor = 1.0;  // metres, or no unit (taken as metres)
  if (depth->unit) {
    switch (depth->unit->kind) {
      case las::UnitKind::Feet: factor = kMetresPerFoot; break;
      case las::UnitKind::Meters: break;
      case las::UnitKind::Seconds:
        return failure(datastore::DatastoreError::failed_to_parse_las("Unexpected time unit for depth values"));
      case las::UnitKind::Other:
        return failure(datastore::DatastoreError::failed_to_parse_las(
            "Unexpected custom unit `" + std::string(depth->unit->text) + "` for depth values"));
    }
  }
  auto column = las::find_curve_values(las, las::CurveMnemonic{las::CurveKey::Depth, {}});
  if (!column) return failure(datastore::DatastoreError::not_found());
  // Room is taken before the column is allocated: 1000 rows need 8000 bytes for the doubles plus
  // the column object. The message uses `borehole_id`, so the id may be moved only after this.
  auto room = datastore::take_room(budget, sizeof(datastore::DepthColumn) + column->rows.size() * sizeof(double),
                                   "The depth column of a LAS log of borehole " + borehole_id);
  if (!room) return unexpected(std::move(room).error());
  // Built once and handed to each record as a shared pointer to const, so the depths are neither
  // copied nor changed per record.
  auto depths = std::make_shared<const datastore::DepthColumn>(collect_depth_values(*column, factor));
  return LasCurveValues(las, std::move(borehole_id), std::move(depths), std::move(mnemonics), budget);
}

LasCurveValues::LasCurveValues(const las::ParsedLas& las, std::string borehole_id, datastore::SharedDepths depths,
                               std::vector<std::string> mnemonics, runtime::MemoryBudget& budget)
    : las_(&las),
      borehole_id_(std::move(borehole_id)),
      depths_(std::move(depths)),
      mnemonics_(std::move(mnemonics)),
      budget_(&budget),
      // Every accepted document has a numeric NULL line; NaN equals no sample otherwise.
      null_(las::well_value_as_number(las.well, las::WellMnemonic{las::WellKey::Null, {}})
                .value_or(std::numeric_limits<double>::quiet_NaN())),
      values_made_(las.curves.size()) {
  curve_of_.reserve(las.curves.size());
  for (std::size_t i = 0; i < las.curves.size(); ++i) {
    const auto& mnemonic = las.curves[i].mnemonic;
    // Only curves with the Custom key can be requested; the depth curve is left out. `try_emplace`
    // keeps the first index when two curves have the same text. The keys are views, one more
    // reason why the document must outlive this object.
    if (mnemonic.key == las::CurveKey::Custom) curve_of_.try_emplace(mnemonic.text, i);
  }
}

datastore::DsResult<std::optional<datastore::LogValuesRecord>> LasCurveValues::next() {
  while (consumed_ < mnemonics_.size()) {
    // The position advances before anything can fail, so a call after a failure goes on with the
    // next mnemonic and does not retry this one.
    std::string& name = mnemonics_[consumed_++];
    auto found = curve_of_.find(std::string_view(name));
    if (found == curve_of_.end()) continue;
    const std::size_t position = found->second;
    const las::CurveLine& curve = las_->curves[position];
    datastore::LogValuesRecord record;
    // The name is moved out only after the lookup. Its slot in the list is not read again.
    record.log.name = std::move(name);
    if (!curve.description.empty()) record.log.description = std::string(curve.description);
    if (curve.unit) record.log.unit = std::string(curve.unit->text);
    // Null if the values were not made yet or if the last record holding them is gone; then they
    // are built again.
    datastore::SharedValues values = values_made_[position].lock();
    std::size_t bytes = datastore::record_bytes(borehole_id_, record.log);
    // The record's own bytes are counted each time, the value column only when it has to be made.
    // Shared values are thus not charged twice.
    if (!values) bytes += sizeof(datastore::ValueColumn) + las_->data.size() * sizeof(std::optional<double>);
    auto room =
        datastore::take_room(*budget_, bytes, "The values of log " + record.log.name + " of borehole " + borehole_id_);
    if (!room) return unexpected(std::move(room).error());
    if (!values) {
      values = std::make_shared<const datastore::ValueColumn>(
          collect_curve_values(las::CurveColumn{las_->data, position, null_}));
      // Only a weak pointer is kept, so this object does not hold the column in memory once its
      // records are gone.
      values_made_[position] = values;
    }
    record.borehole_id = borehole_id_;
    record.values = std::move(values);
    record.depths = depths_;
    return std::optional<datastore::LogValuesRecord>(std::move(record));
  }
  // An empty optional inside a success marks the end, which callers must tell apart from a
  // failure.
  return std::optional<datastore::LogValuesRecord>();
}

Result<void, datastore::Report> each_curve_values(const las::ParsedLas& las, std::string borehole_id,
                                                  std::vector<std::string> mnemonics, runtime::MemoryBudget& budget,
                                                  const std::function<void(datastore::LogValuesRecord)>& take) {
  // The depth checks run first, so a document without a depth curve fails even if no mnemonic
  // would match.
  auto curves = las_curve_values(las, std::move(borehole_id), std::move(mnemonics), budget);
  if (!curves) return unexpected(std::move(curves).error());
  for (;;) {
    auto record = curves->next();
    if (!record) return unexpected(std::move(record).error());
    if (!*record) return {};
    // The record is moved into `take` before the next one is made, so a callback that drops it
    // frees the values early. Records already handed over stay with the callback if a later one
    // fails.
    take(std::move(**record));
  }
}

}  // namespace tvk::borehole_logs
