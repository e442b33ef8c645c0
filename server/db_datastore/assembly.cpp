#include "server/db_datastore/assembly.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "server/db_datastore/float_order.h"

namespace tvk::datastore {

std::vector<std::string> ids_of(const std::vector<BoreholeRecord>& boreholes) {
  std::vector<std::string> ids;
  ids.reserve(boreholes.size());
  for (const auto& b : boreholes) ids.push_back(b.id);
  return ids;
}

std::optional<double> lithology_share(const LayerLithologyRecord& l) {
  return l.percentage ? l.percentage : l.percentage_to;
}

void order_lithologies(std::vector<LayerLithologyRecord>& lithologies) {
  // Ascending by (has a share, share, rank), then reversed: the reversal puts the largest first.
  auto key = [](const LayerLithologyRecord& l) {
    auto share = lithology_share(l);
    return std::tuple(share.has_value(), share ? total_order_key(*share) : 0, l.litho_rank);
  };
  std::stable_sort(lithologies.begin(), lithologies.end(),
                   [&](const auto& a, const auto& b) { return key(a) < key(b); });
  std::reverse(lithologies.begin(), lithologies.end());
}

std::vector<std::string> dominant_lithology_keys(const std::vector<LayerLithologyRecord>& ordered) {
  if (ordered.empty()) return {};
  return {ordered.front().key};
}

std::vector<std::string> main_lithology_keys(const std::vector<LayerLithologyRecord>& ordered) {
  if (ordered.empty()) return {};
  const double first = lithology_share(ordered.front()).value_or(100.0);
  if (std::isnan(first)) return {};
  std::vector<std::string> keys{ordered.front().key};
  for (std::size_t i = 1; i < ordered.size(); ++i) {
    auto share = lithology_share(ordered[i]);
    if (!share || !(*share >= 40.0 || *share == first)) break;
    keys.push_back(ordered[i].key);
  }
  return keys;
}

void attach_lithologies(std::vector<LayerRecord>& layers, std::vector<LayerLithologyRecord> rows) {
  std::unordered_map<std::string_view, std::size_t> position;
  position.reserve(layers.size());
  for (std::size_t i = 0; i < layers.size(); ++i) position.insert_or_assign(layers[i].id, i);
  for (auto& row : rows) {
    auto it = position.find(row.layer_id);
    if (it != position.end()) layers[it->second].lithologies.push_back(std::move(row));
  }
  for (auto& layer : layers) {
    order_lithologies(layer.lithologies);
    layer.dominant_lithology_keys = dominant_lithology_keys(layer.lithologies);
    layer.main_lithology_keys = main_lithology_keys(layer.lithologies);
  }
}

void sort_layers(std::vector<LayerRecord>& layers) {
  std::stable_sort(layers.begin(), layers.end(), [](const LayerRecord& a, const LayerRecord& b) {
    return total_order_less(a.depth_from, b.depth_from);
  });
}

void sort_directional_data(std::vector<DirectionalData>& records) {
  if (records.size() < 2) return;
  auto by = [&](std::optional<double> DirectionalData::*field) {
    std::stable_sort(records.begin(), records.end(), [field](const DirectionalData& a, const DirectionalData& b) {
      return total_order_less(*(a.*field), *(b.*field));
    });
  };
  auto all_have = [&](std::optional<double> DirectionalData::*field) {
    return std::all_of(records.begin(), records.end(), [field](const DirectionalData& r) { return (r.*field).has_value(); });
  };
  if (all_have(&DirectionalData::depth_from)) {
    by(&DirectionalData::depth_from);
  } else if (all_have(&DirectionalData::measured_depth)) {
    by(&DirectionalData::measured_depth);
  } else {
    throw QueryPanic("Unsupported directional data format");
  }
}

void order_by_request(std::vector<BoreholeRecord>& records, const std::vector<std::string>& ids) {
  std::unordered_map<std::string_view, std::size_t> first_position;
  first_position.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) first_position.try_emplace(ids[i], i);
  std::vector<std::pair<std::size_t, BoreholeRecord>> keyed;
  keyed.reserve(records.size());
  for (auto& r : records) {
    auto it = first_position.find(r.id);
    if (it == first_position.end()) throw QueryPanic("query returned borehole that was not requested");
    keyed.emplace_back(it->second, std::move(r));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  records.clear();
  for (auto& [pos, r] : keyed) records.push_back(std::move(r));
}

}  // namespace tvk::datastore
