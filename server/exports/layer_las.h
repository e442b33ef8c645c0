#pragma once
// The LAS file of a borehole's layers: the layers sampled on a regular depth grid, with the
// stratigraphy index curve "STRAT" and one share curve per lithology.

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "helpers/runtime/memory_budget.h"
#include "server/datastore_api/datastore_error.h"
#include "server/datastore_api/export_records.h"
#include "server/exports/csv_export.h"
#include "server/exports/las_fields.h"

namespace tvk::exports {

// More samples than this in one file end the export.
inline constexpr std::uint64_t kMaxLayerSamples = 10'000'000;

// What the layer files of one export share.
struct LayerLasContext {
  const std::unordered_map<std::string, BoreholeWellEntries>& well_entries;
  const NameTable& lithology_names;
  const NameTable& stratigraphy_names;
  const std::unordered_map<std::string, double>& steps;  // the smallest log step per borehole
  double default_step = 0;
  // What each file is weighed against before it is sampled; none: no bound.
  runtime::MemoryBudget* budget = nullptr;
};

// `layers` holds at least one layer. A step that is not a positive finite number, or a grid of
// more than kMaxLayerSamples samples, is refused with INVALID_ARGUMENT; a file for whose size,
// bounded from its sample count and its columns, the budget has no room, with RESOURCE_EXHAUSTED
// before any sample is made.
datastore::DsResult<datastore::ExportedLasFile> build_layer_las(const std::string& borehole_id,
                                                                const std::vector<datastore::LayerRecord>& layers,
                                                                bool include_strat, bool include_litho,
                                                                const LayerLasContext& context);

// The bound build_layer_las weighs its file by, known before any sample is made; the same
// refusals as build_layer_las for a step or a grid it cannot sample.
datastore::DsResult<std::size_t> layer_las_bound(const std::string& borehole_id,
                                                 const std::vector<datastore::LayerRecord>& layers, bool include_strat,
                                                 bool include_litho, const LayerLasContext& context);

// How a refusal of room names a borehole's layer file ("The layer data of borehole B1").
std::string layer_data_name(const std::string& borehole_id);

// Whether a step can sample a grid.
bool usable_step(double step);

}  // namespace tvk::exports
