#pragma once
// The records that statement rows are decoded into, field for field in select-list order.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/memory_size.h"
#include "core/path.h"

namespace tvk::db {

// A jsonb metadata column as read: absent for NULL, otherwise its JSON text, checked but not
// parsed into a tree. Reading it as metadata entries (and logging a document of the wrong shape)
// is the datastore's step, which parses the text once.
using JsonColumn = std::optional<std::string>;

struct BoreholeRecord {
  std::string id;
  double northing = 0;
  double easting = 0;
  double elevation = 0;
  std::string srs;
  double total_length = 0;
  friend bool operator==(const BoreholeRecord&, const BoreholeRecord&) = default;
};
inline std::size_t heap_bytes(const BoreholeRecord& r) { return heap_bytes_of(r.id, r.srs); }

struct BoreholeTranslationRow {
  std::string borehole_id;
  std::optional<std::string> long_name;
  std::optional<std::string> short_name;
  std::map<std::string, std::string> metadata_translations;  // filled by the datastore
};

// A stratigraphic unit or lithology with its names.
struct ClassificationEntryRow {
  std::string key;
  std::optional<std::string> short_name;
  std::optional<std::string> long_name;
};

struct LithologyTextureRow {
  std::string key;
  std::optional<std::string> texture;
  std::optional<std::string> color;
};

struct LayerStratigraphy {
  std::string key;
  std::string color;
};
inline std::size_t heap_bytes(const LayerStratigraphy& s) { return heap_bytes_of(s.key, s.color); }

struct LayerLithologyRecord {
  std::int32_t litho_rank = 0;
  std::string layer_id;
  std::string key;
  std::optional<double> percentage;
  std::optional<double> percentage_from;
  std::optional<double> percentage_to;
  JsonColumn metadata;
};

struct LayerRecord {
  std::string borehole_id;
  std::string layer_id;
  double depth_from = 0;
  double depth_to = 0;
  std::optional<double> vertical_depth_from;  // filled later
  std::optional<double> vertical_depth_to;    // filled later
  std::optional<LayerStratigraphy> stratigraphy;
  std::vector<LayerLithologyRecord> lithologies;     // filled later
  std::vector<std::string> dominant_lithology_keys;  // filled later
  std::vector<std::string> main_lithology_keys;      // filled later
  JsonColumn metadata;
};

// One row of `directional_data`: the record the path geometry reads.
using DirectionalData = tvk::DirectionalData;

// A row of `borehole_logs` without its LAS text, which is fetched by `tid` when it is needed.
struct LogSourceHead {
  std::string borehole_id;
  std::string log_format;
  std::string tid;        // where the row lies (its ctid as text)
  std::size_t bytes = 0;  // the length of its stored bytes
  std::string log;        // the stored bytes of a LAS file's row (its path); empty for the other kinds
};
inline std::size_t heap_bytes(const LogSourceHead& h) {
  return heap_bytes_of(h.borehole_id, h.log_format, h.tid, h.log);
}

// The stored bytes of a row fetched by its `tid`, with the borehole the row names.
struct LogSourceText {
  std::string tid;
  std::string borehole_id;
  std::string log;
};

// A row of the values statement as far as a log needs it: the value id, which no log shows, is
// passed over, and the log id stays in the result.
struct LogPoint {
  double depth = 0;
  std::optional<double> value;
  std::string_view log_id;
};

struct LogInfoRow {
  std::string borehole_id;
  std::string log_id;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> unit;
};

struct LogDescriptionRow {
  std::string borehole_id;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> unit;
};

struct LogValueRow {
  std::string value_id;
  double depth = 0;
  std::optional<double> value;
  std::string log_id;
};

struct LogStatisticsRow {
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> unit;
  std::optional<double> min_value;
  std::optional<double> max_value;
};

struct BoreholeMetadataRow {
  std::string id;
  JsonColumn metadata;
};

using StringPair = std::pair<std::string, std::string>;

}  // namespace tvk::db
