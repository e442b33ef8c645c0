/*
 * Turns a parsed LAS document into the record that lists a borehole's logs, and bounds the bytes
 * that record takes. The bound, log_list_bytes, only adds up lengths of the document's views, so
 * it can be asked before anything is copied. log_list_from_las then copies names, descriptions,
 * units and header lines into strings of their own, so the record does not depend on the source
 * text staying alive.
 */
#include "server/borehole_logs/log_listing.h"

#include <algorithm>

namespace tvk::borehole_logs {
namespace {

using datastore::text_bytes;

// A known key gives its fixed name, so all mnemonics read as that key share one map entry; a
// custom one keeps its own text.
std::string key_of(const las::WellMnemonic& m) {
  return m.key == las::WellKey::Custom ? std::string(m.text) : std::string(las::well_key_name(m.key));
}
std::string key_of(std::string_view m) { return std::string(m); }

template <class Line>
datastore::LasHeaderMap entry_map(std::span<const Line> lines) {
  datastore::LasHeaderMap map;
  for (const auto& line : lines) {
    datastore::LasHeaderEntry entry{std::string(line.description),
                                    line.unit ? std::optional<std::string>(std::string(line.unit->text)) : std::nullopt,
                                    std::string(line.data)};
    // When a key repeats, the last line wins.
    map.insert_or_assign(key_of(line.mnemonic), std::move(entry));
  }
  return map;
}

// Line breaks go between lines only: "a", "", "b" give "a\n\nb". No lines, or a single empty one,
// give nothing.
std::optional<std::string> other_text(const std::vector<std::string_view>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  if (text.empty()) return std::nullopt;
  return text;
}

std::string_view mnemonic_text(const las::WellMnemonic& m) { return m.text; }
std::string_view mnemonic_text(std::string_view m) { return m; }

template <class Line>
std::size_t entry_map_bytes(const std::vector<Line>& lines) {
  // Lines with a repeated key are each counted, though the map keeps one entry for them.
  std::size_t bytes = 0;
  for (const auto& line : lines) {
    bytes += kMapNodeBytes<datastore::LasHeaderMap> + text_bytes(mnemonic_text(line.mnemonic)) +
             text_bytes(line.description) + text_bytes(line.unit_text) + text_bytes(line.data);
  }
  return bytes;
}

}  // namespace

std::size_t log_list_bytes(const las::ParsedLas& las) {
  // Twice the record and its log list: the lists' storage doubles as they grow.
  std::size_t bytes = 2 * sizeof(datastore::BoreholeLogsRecord);
  for (const auto& curve : las.curves) {
    // Every curve counts, even the leading depth curve and those not permitted, which the list
    // leaves out.
    bytes += 2 * sizeof(datastore::LogInfo) + text_bytes(las::curve_name(curve.mnemonic)) +
             text_bytes(curve.description) + text_bytes(curve.unit_text);
  }
  bytes += entry_map_bytes(las.well) + entry_map_bytes(las.parameters);
  std::size_t other = 0;
  // The extra byte is for the line break: lines of 3 and 4 bytes count 9, doubled to 18, for a
  // joined text of 8.
  for (const auto& line : las.other) other += line.size() + 1;
  return bytes + 2 * other;  // the ~Other text grows by doubling as its lines are joined
}

std::optional<datastore::LogInfo> describe_las_curve(const las::CurveLine& curve,
                                                     const std::optional<std::vector<std::string>>& permitted) {
  std::string name(las::curve_name(curve.mnemonic));
  // Without a list every curve passes; an empty list lets none through. Names must match exactly,
  // including case.
  if (permitted && std::find(permitted->begin(), permitted->end(), name) == permitted->end()) return std::nullopt;
  datastore::LogInfo info{std::move(name), std::nullopt, std::nullopt};
  if (!curve.description.empty()) info.description = std::string(curve.description);
  if (curve.unit) info.unit = std::string(curve.unit->text);
  return info;
}

std::vector<datastore::LogInfo> describe_las_curves(std::span<const las::CurveLine> curves,
                                                    const std::optional<std::vector<std::string>>& permitted) {
  std::vector<datastore::LogInfo> logs;
  // Logs are listed only when the first curve is the depth; the emptiness test also keeps front()
  // and subspan(1) valid.
  if (curves.empty() || curves.front().mnemonic.key != las::CurveKey::Depth) return logs;
  for (const auto& curve : curves.subspan(1)) {
    if (auto info = describe_las_curve(curve, permitted)) logs.push_back(std::move(*info));
  }
  // Stable, so curves of the same name stay in document order.
  std::stable_sort(logs.begin(), logs.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return logs;
}

datastore::LasHeaderMap header_entry_map(std::span<const las::WellLine> lines) { return entry_map(lines); }
datastore::LasHeaderMap header_entry_map(std::span<const las::ParameterLine> lines) { return entry_map(lines); }

// The permitted logs narrow the curves only; the header maps and other text are copied whole.
datastore::BoreholeLogsRecord log_list_from_las(const LasSource& source, const las::ParsedLas& las) {
  datastore::BoreholeLogsRecord record;
  record.borehole_id = source.borehole_id;
  record.logs = describe_las_curves(las.curves, source.permitted_logs);
  record.other_information = other_text(las.other);
  record.parameter_information = header_entry_map(std::span<const las::ParameterLine>(las.parameters));
  record.well_information = header_entry_map(std::span<const las::WellLine>(las.well));
  return record;
}

}  // namespace tvk::borehole_logs
