#include "server/db_datastore/assembly.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "server/db_datastore/float_order.h"

namespace tvk::datastore {
namespace {

// A stable sort that leaves sorted input alone and sorts the short lists a layer or a borehole
// has without the temporary buffer std::stable_sort allocates; the order is the same.
template <class T, class Less>
void stable_order(std::vector<T>& v, Less less) {
  if (std::is_sorted(v.begin(), v.end(), less)) return;
  if (v.size() > 32) {
    std::stable_sort(v.begin(), v.end(), less);
    return;
  }
  for (std::size_t i = 1; i < v.size(); ++i) {
    if (!less(v[i], v[i - 1])) continue;
    T moving = std::move(v[i]);
    std::size_t j = i;
    for (; j > 0 && less(moving, v[j - 1]); --j) v[j] = std::move(v[j - 1]);
    v[j] = std::move(moving);
  }
}

}  // namespace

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
  stable_order(lithologies, [&](const auto& a, const auto& b) { return key(a) < key(b); });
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

void order_layer_lithologies(LayerRecord& layer) {
  order_lithologies(layer.lithologies);
  layer.dominant_lithology_keys = dominant_lithology_keys(layer.lithologies);
  layer.main_lithology_keys = main_lithology_keys(layer.lithologies);
}

void attach_lithologies(std::vector<LayerRecord>& layers, std::vector<LayerLithologyRecord> rows) {
  std::vector<std::string> ids;
  std::vector<LayerRecord*> places;
  ids.reserve(layers.size());
  places.reserve(layers.size());
  for (auto& layer : layers) {
    ids.push_back(layer.id);
    places.push_back(&layer);
  }
  attach_lithologies(ids, places, std::move(rows), [](LayerLithologyRecord&& r) { return std::move(r); });
}

void sort_layers(std::vector<LayerRecord>& layers) {
  stable_order(layers,
               [](const LayerRecord& a, const LayerRecord& b) { return total_order_less(a.depth_from, b.depth_from); });
}

void sort_directional_data(std::vector<DirectionalData>& records) {
  if (records.size() < 2) return;
  // The records are large: their keys are sorted with their positions (which keeps equal keys in
  // order, as a stable sort does), and each record is moved once, to its place.
  auto by = [&](std::optional<double> DirectionalData::*field) {
    auto less = [field](const DirectionalData& a, const DirectionalData& b) {
      return total_order_less(*(a.*field), *(b.*field));
    };
    if (std::is_sorted(records.begin(), records.end(), less)) return;
    std::vector<std::pair<std::int64_t, std::size_t>> keys;
    keys.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) keys.emplace_back(total_order_key(*(records[i].*field)), i);
    std::sort(keys.begin(), keys.end());
    std::vector<DirectionalData> sorted;
    sorted.reserve(records.size());
    for (const auto& key : keys) sorted.push_back(std::move(records[key.second]));
    records.swap(sorted);
  };
  auto all_have = [&](std::optional<double> DirectionalData::*field) {
    return std::all_of(records.begin(), records.end(),
                       [field](const DirectionalData& r) { return (r.*field).has_value(); });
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
  IdPositions first_position(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) first_position.assign_first(ids[i], i);
  // The records are put in order where they lie, from their keys sorted with their places (which
  // keeps equal keys in order, as a stable sort does): no second list of records is made.
  std::vector<std::pair<std::size_t, std::size_t>> keys;
  keys.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::size_t position = first_position.find(records[i].id);
    if (position == no_position) throw QueryPanic("query returned borehole that was not requested");
    keys.emplace_back(position, i);
  }
  std::sort(keys.begin(), keys.end());
  // keys[j].second is the place of the record that goes to place j; each cycle of places is
  // followed once, and a place done points to itself.
  for (std::size_t start = 0; start < keys.size(); ++start) {
    if (keys[start].second == start) continue;
    BoreholeRecord held = std::move(records[start]);
    std::size_t to = start;
    while (keys[to].second != start) {
      const std::size_t from = keys[to].second;
      records[to] = std::move(records[from]);
      keys[to].second = to;
      to = from;
    }
    records[to] = std::move(held);
    keys[to].second = to;
  }
}

}  // namespace tvk::datastore
