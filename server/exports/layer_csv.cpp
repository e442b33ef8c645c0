// "layer.csv": one row per layer, two share columns per lithology of the borehole, by rank.
#include <algorithm>
#include <string_view>

#include "server/exports/csv_export.h"
#include "server/exports/csv_writer.h"

namespace tvk::exports {
namespace {

using datastore::LayerLithologyRecord;
using datastore::LayerRecord;

// The name is a view, so the text it points to must outlive the columns.
struct LithologyColumn {
  std::string_view name;
  std::int32_t rank = 0;
};

// The columns in the order their names first appear; a later record's rank replaces.
std::vector<LithologyColumn> insert_lithology_columns(const std::vector<LayerRecord>& layers,
                                                      const NameTable& lithology_names) {
  // Columns are told apart by display name, not key, so two keys shown alike share one. Records
  // Sand 2, Clay 1, Sand 3 give Sand with rank 3 and Clay with rank 1, sorted to Clay, Sand.
  std::vector<LithologyColumn> columns;
  std::unordered_map<std::string_view, std::size_t> position;
  for (const auto& layer : layers) {
    for (const auto& l : layer.lithologies) {
      std::string_view name = display_name(lithology_names, l.key);
      auto [it, inserted] = position.try_emplace(name, columns.size());
      if (inserted) {
        columns.push_back({name, l.litho_rank});
      } else {
        columns[it->second].rank = l.litho_rank;
      }
    }
  }
  // Stable, so equal ranks keep the order of first appearance. Sorting makes the collected
  // positions stale; the caller builds its own lookup.
  std::stable_sort(columns.begin(), columns.end(), [](const auto& a, const auto& b) { return a.rank < b.rank; });
  return columns;
}

// The bounds of a share: `percentage` twice, else both bounds, else none.
std::optional<std::pair<double, double>> share_bounds(const LayerLithologyRecord& l) {
  // A single bound without the other counts as no share at all.
  if (l.percentage) return std::pair(*l.percentage, *l.percentage);
  if (l.percentage_from && l.percentage_to) return std::pair(*l.percentage_from, *l.percentage_to);
  return std::nullopt;
}

}  // namespace

// Writes a header and one row per layer, both following the sorted columns. Errors are looked at
// when a record ends and when the text is finished, not after each field.
datastore::DsResult<std::optional<std::string>> write_layer_csv(const std::vector<LayerRecord>& layers,
                                                                const NameTable& lithology_names,
                                                                const NameTable& stratigraphy_names,
                                                                BoreholeCsvRoom room) {
  // An empty optional means there is no file, which is different from an error.
  if (layers.empty()) return std::optional<std::string>{};
  const auto columns = insert_lithology_columns(layers, lithology_names);
  std::unordered_map<std::string_view, std::size_t> column_of;
  column_of.reserve(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) column_of.emplace(columns[i].name, i);

  CsvWriter w(room, "layer.csv");
  for (const char* name : {"depth_from", "depth_to", "vertical_depth_from", "vertical_depth_to", "stratigraphy"}) {
    w.field(name);
  }
  // Lower comes before upper, as in the pairs of share_bounds; the row loop below relies on this
  // order.
  for (const auto& c : columns) {
    w.field("lower litho " + std::string(c.name) + " %");
    w.field("upper litho " + std::string(c.name) + " %");
  }
  if (auto e = w.end_record(); !e) return unexpected(datastore::Report::from(std::move(e).error()));

  std::vector<std::optional<std::pair<double, double>>> values(columns.size());
  for (const auto& layer : layers) {
    // The buffer is reused, so it is reset for each layer. A lithology the layer lacks stays 0 and
    // 0, while one recorded without a share becomes empty: with columns Sand and Clay, a layer of
    // Sand 70 writes 70, 70, 0, 0. The lookup that follows cannot miss, since the columns came
    // from these same layers.
    std::fill(values.begin(), values.end(), std::pair(0.0, 0.0));
    for (const auto& l : layer.lithologies)
      values[column_of.at(display_name(lithology_names, l.key))] = share_bounds(l);
    w.number(layer.depth_from);
    w.number(layer.depth_to);
    for (const auto& v : {layer.vertical_depth_from, layer.vertical_depth_to}) {
      if (v) {
        w.number(*v);
      } else {
        w.empty_field();
      }
    }
    if (layer.stratigraphy) {
      w.field(display_name(stratigraphy_names, layer.stratigraphy->key));
    } else {
      w.empty_field();
    }
    // An unknown share still takes two fields, so every row keeps 5 + 2 * columns.size() of them.
    for (const auto& v : values) {
      if (v) {
        w.number(v->first);
        w.number(v->second);
      } else {
        w.empty_field();
        w.empty_field();
      }
    }
    if (auto e = w.end_record(); !e) return unexpected(datastore::Report::from(std::move(e).error()));
  }
  auto text = std::move(w).finish();
  if (!text) return unexpected(std::move(text).error());
  return std::optional<std::string>(std::move(*text));
}

}  // namespace tvk::exports
