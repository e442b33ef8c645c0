#include "server/borehole_logs/curve_values.h"

namespace tvk::borehole_logs {
namespace {

constexpr double kMetresPerFoot = 0.3048;

const las::CurveLine* first_custom_curve(const las::ParsedLas& las, std::string_view name) {
  for (const auto& curve : las.curves) {
    if (curve.mnemonic.key == las::CurveKey::Custom && curve.mnemonic.text == name) return &curve;
  }
  return nullptr;
}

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
    values.push_back(v == column.null ? std::nullopt : std::optional<double>(v));
  }
  return values;
}

std::vector<double> collect_depth_values(const las::CurveColumn& column, double factor) {
  std::vector<double> depths;
  depths.reserve(column.rows.size());
  for (const auto& row : column.rows) depths.push_back(row.values[column.column] * factor);
  return depths;
}

datastore::DsResult<LasCurveValues> las_curve_values(const las::ParsedLas& las, std::string borehole_id,
                                                     std::vector<std::string> mnemonics) {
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
  return LasCurveValues(las, std::move(borehole_id), collect_depth_values(*column, factor), std::move(mnemonics));
}

std::optional<datastore::LogValuesRecord> LasCurveValues::next() {
  while (consumed_ < mnemonics_.size()) {
    std::string& name = mnemonics_[consumed_++];
    auto column = las::find_curve_values(*las_, las::CurveMnemonic{las::CurveKey::Custom, name});
    if (!column) continue;
    const las::CurveLine* curve = first_custom_curve(*las_, name);
    datastore::LogValuesRecord record;
    record.borehole_id = borehole_id_;
    record.log.name = std::move(name);
    if (!curve->description.empty()) record.log.description = std::string(curve->description);
    if (curve->unit) record.log.unit = std::string(curve->unit->text);
    record.values = collect_curve_values(*column);
    record.depths = depths_;
    return record;
  }
  return std::nullopt;
}

}  // namespace tvk::borehole_logs
