#pragma once
// The LAS file of a borehole's layers: the layers sampled on a regular depth grid, with the
// stratigraphy index curve "STRAT" and one share curve per lithology.

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/datastore_api/datastore_error.h"
#include "server/datastore_api/export_records.h"
#include "server/exports/csv_export.h"
#include "server/exports/las_fields.h"
#include "server/exports/las_file_writer.h"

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
};

// A layer file before any sample is made: its document, its grid and the bytes its text takes at most.
struct LayerFilePlan {
  std::string borehole_id;
  bool include_strat = false;
  bool include_litho = false;
  las::LasDocument doc;
  std::unique_ptr<LasData> samples;
  std::size_t text_bytes = 0;
};

// `layers` holds at least one layer. A step that is not a positive finite number, or a grid of
// more than kMaxLayerSamples samples, is refused with INVALID_ARGUMENT.
datastore::DsResult<LayerFilePlan> plan_layer_las(const std::string& borehole_id,
                                                  const std::vector<datastore::LayerRecord>& layers, bool include_strat,
                                                  bool include_litho, const LayerLasContext& context);

// The options of the planned file, as it is written.
datastore::ExportedLasFile layer_file_options(const LayerFilePlan& plan);

// Writes the planned file into `files` as its lines are made, in slices, so that its text is never
// whole; returns its number there. A call that ends stops its sampling.
datastore::DsResult<std::size_t> write_layer_las(const LayerFilePlan& plan, datastore::LasFileSink& files);

// How a refusal of room names a borehole's layer file ("The layer data of borehole B1").
std::string layer_data_name(const std::string& borehole_id);

// Whether a step can sample a grid.
bool usable_step(double step);

}  // namespace tvk::exports
