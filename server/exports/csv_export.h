#pragma once
// The CSV files of one borehole: "basic_data.csv", "layer.csv" and "directional.csv".

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "database/records.h"
#include "server/datastore_api/export_records.h"
#include "server/datastore_api/records.h"
#include "server/exports/csv_writer.h"

namespace tvk::exports {

// A classification key to its display name in the export's language.
using NameTable = std::unordered_map<std::string, std::string>;

// The long name, else the short name; a key with neither gets no entry, a later row replaces.
NameTable name_table(std::vector<db::ClassificationEntryRow> rows);

// The display name of a key: its entry in the table, else the key itself.
const std::string& display_name(const NameTable& names, const std::string& key);

// Each text draws its room as it grows and is refused with RESOURCE_EXHAUSTED when a growth does
// not fit (csv_writer.h).

// The text of "layer.csv"; absent when there are no layers.
datastore::DsResult<std::optional<std::string>> write_layer_csv(const std::vector<datastore::LayerRecord>& layers,
                                                                const NameTable& lithology_names,
                                                                const NameTable& stratigraphy_names,
                                                                BoreholeCsvRoom room);

datastore::DsResult<std::string> write_basic_data_csv(const datastore::BoreholeRecord& borehole, BoreholeCsvRoom room);
// Absent for an empty survey.
datastore::DsResult<std::optional<std::string>> write_directional_csv(
    const std::vector<datastore::DirectionalData>& records, BoreholeCsvRoom room);

// All three texts of one borehole; `borehole_name` is its id.
datastore::DsResult<datastore::BoreholeCsvFiles> write_csv_export(
    datastore::BoreholeRecord borehole, const std::vector<datastore::LayerRecord>& layers,
    const std::vector<datastore::DirectionalData>& directional, const NameTable& lithology_names,
    const NameTable& stratigraphy_names, SmallTextsRoom& room);

}  // namespace tvk::exports
