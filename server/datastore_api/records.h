/*
 * Plain records that carry query results and the caller's identity, with no behaviour beyond
 * counting heap memory. Boreholes, directional data and stratigraphy are the database layer's own
 * types under datastore names. A layer holds its lithology records by value, so copying a
 * LayerRecord copies them too.
 */
#pragma once
// The records the datastore returns: boreholes, layers with their lithology shares, directional
// survey records, and the caller's identity the rights conditions are made from.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/memory_size.h"
#include "database/records.h"
#include "server/datastore_api/core_types.h"

namespace tvk::datastore {

// The caller's identity as sent with a request.
struct Credentials {
  std::string tvk_user;
  std::vector<std::string> tvk_groups;
  std::optional<std::string> web_user;
};

using BoreholeRecord = db::BoreholeRecord;
using DirectionalData = db::DirectionalData;

using LayerStratigraphy = db::LayerStratigraphy;

struct LayerLithologyRecord {
  std::int32_t litho_rank = 0;
  std::string layer_id;
  std::string key;
  std::optional<double> percentage;
  std::optional<double> percentage_from;
  std::optional<double> percentage_to;
  MetadataList<LayerLithologyMetadataCategory> metadata;
};
// The rank and the percentages lie inside the record itself and are left out. A new string or list
// field must be added here, or its bytes go uncounted.
inline std::size_t heap_bytes(const LayerLithologyRecord& r) { return heap_bytes_of(r.layer_id, r.key, r.metadata); }

struct LayerRecord {
  std::string borehole_id;
  std::string id;
  double depth_from = 0;
  double depth_to = 0;
  // Absent differs from 0 here, whereas depth_from and depth_to start at 0 and cannot show that
  // they were never set.
  std::optional<double> vertical_depth_from;
  std::optional<double> vertical_depth_to;
  std::optional<LayerStratigraphy> stratigraphy;
  std::vector<LayerLithologyRecord> lithologies;
  std::vector<std::string> dominant_lithology_keys;
  std::vector<std::string> main_lithology_keys;
  MetadataList<LayerMetadataCategory> metadata;
};
inline std::size_t heap_bytes(const LayerRecord& r) {
  return heap_bytes_of(r.borehole_id, r.id, r.stratigraphy, r.lithologies, r.dominant_lithology_keys,
                       r.main_lithology_keys, r.metadata);
}

struct BoreholeMetadataRecord {
  std::string borehole_id;
  MetadataList<BoreholeMetadataCategory> metadata;
};
inline std::size_t heap_bytes(const BoreholeMetadataRecord& r) { return heap_bytes_of(r.borehole_id, r.metadata); }

}  // namespace tvk::datastore
