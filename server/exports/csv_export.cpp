/*
 * Turns the records of one borehole into CSV texts, and classification rows into the table that
 * gives keys their display names. The combined export writes the basic data, then the layers, then
 * the survey, all with the same room, and the first failure ends it without returning any files.
 * The texts written here each have their own CsvWriter: fields are added, each record is ended,
 * and finish() comes last, on the moved writer, to give the text or an error.
 */
#include "server/exports/csv_export.h"

#include <array>

#include "server/exports/csv_writer.h"

namespace tvk::exports {
namespace {

using datastore::BoreholeCsvFiles;
using datastore::BoreholeRecord;
using datastore::DirectionalData;
using datastore::LayerRecord;

using Column = std::optional<double> DirectionalData::*;

// The eight survey values in their order, with their header names.
constexpr std::array<std::pair<Column, const char*>, 8> kDirectionalColumns = {{
    {&DirectionalData::depth_from, "depth from"},
    {&DirectionalData::depth_to, "depth to"},
    {&DirectionalData::azimuth, "azimuth"},
    {&DirectionalData::inclination, "inclination"},
    {&DirectionalData::measured_depth, "measured depth"},
    {&DirectionalData::dx, "dx"},
    {&DirectionalData::dy, "dy"},
    {&DirectionalData::tvd, "tvd"},
}};

// A missing value still takes up a field, or the values after it would slide into the wrong
// columns.
void optional_number(CsvWriter& w, const std::optional<double>& v) {
  if (v) {
    w.number(*v);
  } else {
    w.empty_field();
  }
}

}  // namespace

NameTable name_table(std::vector<db::ClassificationEntryRow> rows) {
  NameTable names;
  names.reserve(rows.size());
  for (auto& row : rows) {
    // Only presence is tested, so a long name that is present but empty still wins over the short
    // one.
    auto& name = row.long_name ? row.long_name : row.short_name;
    // A row with neither name is skipped and so leaves the name an earlier row gave the same key.
    if (name) names.insert_or_assign(std::move(row.key), std::move(*name));
  }
  return names;
}

// The result refers into `names` or to `key` itself, so both must outlive it; a temporary key
// would leave it dangling.
const std::string& display_name(const NameTable& names, const std::string& key) {
  auto it = names.find(key);
  return it == names.end() ? key : it->second;
}

datastore::DsResult<std::string> write_basic_data_csv(const BoreholeRecord& b, BoreholeCsvRoom room) {
  CsvWriter w(room, "basic_data.csv");
  auto row = [&](const char* key, auto value) {
    w.field(key);
    // The choice goes by the exact type: a number of any type but double would be handed to
    // field().
    if constexpr (std::is_same_v<decltype(value), double>) {
      w.number(value);
    } else {
      w.field(value);
    }
    // Every record has two fields: ending it cannot fail.
    (void)w.end_record();
  };
  row("key", std::string_view("value"));
  row("northing", b.northing);
  row("easting", b.easting);
  row("elevation", b.elevation);
  row("SRS", std::string_view(b.srs));
  row("total length", b.total_length);
  return std::move(w).finish();
}

datastore::DsResult<std::optional<std::string>> write_directional_csv(const std::vector<DirectionalData>& records,
                                                                      BoreholeCsvRoom room) {
  if (records.empty()) return std::optional<std::string>{};
  // The columns that hold a value in at least one record, in table order. Header and rows both
  // follow this list, which keeps their widths equal.
  std::vector<Column> written;
  CsvWriter w(room, "directional.csv");
  for (const auto& [column, name] : kDirectionalColumns) {
    bool any = false;
    for (const auto& r : records) any = any || (r.*column).has_value();
    if (!any) continue;
    written.push_back(column);
    w.field(name);
  }
  if (auto e = w.end_record(); !e) return unexpected(datastore::Report::from(std::move(e).error()));
  for (const auto& r : records) {
    for (Column column : written) optional_number(w, r.*column);
    if (auto e = w.end_record(); !e) return unexpected(datastore::Report::from(std::move(e).error()));
  }
  auto text = std::move(w).finish();
  if (!text) return unexpected(std::move(text).error());
  return std::optional<std::string>(std::move(*text));
}

datastore::DsResult<BoreholeCsvFiles> write_csv_export(BoreholeRecord borehole, const std::vector<LayerRecord>& layers,
                                                       const std::vector<DirectionalData>& directional,
                                                       const NameTable& lithology_names,
                                                       const NameTable& stratigraphy_names, SmallTextsRoom& texts) {
  const BoreholeCsvRoom room{texts, borehole.id};
  BoreholeCsvFiles files;
  auto basic = write_basic_data_csv(borehole, room);
  if (!basic) return unexpected(std::move(basic).error());
  files.basic_data_csv = std::move(*basic);
  // No layers, or no survey below, is not a failure: the result succeeds and the text inside is
  // absent.
  auto layer = write_layer_csv(layers, lithology_names, stratigraphy_names, room);
  if (!layer) return unexpected(std::move(layer).error());
  files.layer_csv = std::move(*layer);
  auto survey = write_directional_csv(directional, room);
  if (!survey) return unexpected(std::move(survey).error());
  files.directional_csv = std::move(*survey);
  // The id is moved out only now, after the last text whose room was made from it.
  files.borehole_name = std::move(borehole.id);
  return files;
}

}  // namespace tvk::exports
