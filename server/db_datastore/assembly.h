#pragma once
// The in-memory work of the layer, directional and borehole queries: lithology order and key
// lists, grouping of rows by borehole, and the orders the queries promise.

#include <stdexcept>
#include <string>
#include <vector>

#include "server/datastore_api/records.h"
#include "server/db_datastore/id_positions.h"

namespace tvk::datastore {

// Thrown inside a query closure for an internal fault; run_on_pooled_connection turns it into its
// error for an abnormal end. The text is for the debugger only: it is not passed on.
struct QueryPanic : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The share of a lithology: `percentage`, else `percentage_to`, else none.
std::optional<double> lithology_share(const LayerLithologyRecord& l);

// Share descending, equal shares by larger rank first, those without a share last.
void order_lithologies(std::vector<LayerLithologyRecord>& lithologies);
// For lithologies in the order above.
std::vector<std::string> dominant_lithology_keys(const std::vector<LayerLithologyRecord>& ordered);
std::vector<std::string> main_lithology_keys(const std::vector<LayerLithologyRecord>& ordered);

// Orders the layer's lithologies and fills its two key lists from them.
// Orders the layer's lithologies and fills its two key lists from them.
void order_layer_lithologies(LayerRecord& layer);

// The position of each item's id in the list; a later duplicate replaces an earlier one.
template <class Items, class Id>
IdPositions last_positions(const Items& items, Id id) {
  IdPositions position(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) position.assign(std::string_view(id(items[i])), i);
  return position;
}

// The same for the requested boreholes, by id.
inline IdPositions borehole_positions(const std::vector<BoreholeRecord>& boreholes) {
  return last_positions(boreholes, [](const BoreholeRecord& b) -> const std::string& { return b.id; });
}

// For each row, the position its id maps to, or no_position. Rows of one id mostly come one
// after another: the last id found is tried first.
template <class Rows, class Id>
std::vector<std::size_t> positions_of(const IdPositions& position, const Rows& rows, Id id) {
  std::vector<std::size_t> out;
  out.reserve(rows.size());
  std::string_view last_id;
  std::size_t last = no_position;
  for (const auto& row : rows) {
    const std::string_view row_id = id(row);
    if (out.empty() || row_id != last_id) {
      last = position.find(row_id);
      last_id = row_id;
    }
    out.push_back(last);
  }
  return out;
}

template <class Record>
struct PlacedRecords {
  std::vector<std::vector<Record>> lists;  // one per requested borehole
  std::vector<Record*> placed;             // per row, in row order: where it went, nullptr when dropped
};

// One list per requested borehole, in request order; each row, converted by `convert` in row
// order (a dropped one too), goes to the last position of its borehole id, and a row of a
// borehole not requested is dropped. Each list is allocated once.
template <class Row, class Convert>
auto place_by_borehole(const std::vector<BoreholeRecord>& boreholes, std::vector<Row> rows, Convert convert)
    -> PlacedRecords<std::invoke_result_t<Convert, Row&&>> {
  using Record = std::invoke_result_t<Convert, Row&&>;
  const auto position = borehole_positions(boreholes);
  const auto target = positions_of(position, rows, [](const Row& r) -> const std::string& { return r.borehole_id; });
  std::vector<std::size_t> counts(boreholes.size(), 0);
  for (std::size_t t : target) {
    if (t != no_position) ++counts[t];
  }
  PlacedRecords<Record> out;
  out.lists.resize(boreholes.size());
  for (std::size_t b = 0; b < boreholes.size(); ++b) out.lists[b].reserve(counts[b]);
  out.placed.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    Record record = convert(std::move(rows[i]));
    if (target[i] == no_position) {
      out.placed.push_back(nullptr);
      continue;
    }
    out.lists[target[i]].push_back(std::move(record));
    out.placed.push_back(&out.lists[target[i]].back());
  }
  return out;
}

// Gives each loaded layer its lithology rows, converted by `convert` in row order: a row goes to
// the last loaded layer of its layer id (`ids` and `layers` in load order; a null layer was
// dropped, and rows that go to it or to no layer are dropped). Then orders every layer's
// lithologies and fills its two key lists.
template <class Row, class Convert>
void attach_lithologies(const std::vector<std::string>& ids, const std::vector<LayerRecord*>& layers,
                        std::vector<Row> rows, Convert convert) {
  const auto position = last_positions(ids, [](const std::string& id) -> const std::string& { return id; });
  const auto target = positions_of(position, rows, [](const Row& r) -> const std::string& { return r.layer_id; });
  std::vector<std::size_t> counts(layers.size(), 0);
  for (std::size_t t : target) {
    if (t != no_position) ++counts[t];
  }
  for (std::size_t l = 0; l < layers.size(); ++l) {
    if (layers[l]) layers[l]->lithologies.reserve(layers[l]->lithologies.size() + counts[l]);
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    LayerLithologyRecord record = convert(std::move(rows[i]));
    if (target[i] != no_position && layers[target[i]]) layers[target[i]]->lithologies.push_back(std::move(record));
  }
  for (LayerRecord* layer : layers) {
    if (layer) order_layer_lithologies(*layer);
  }
}

// The same for layers in one list, none dropped.
void attach_lithologies(std::vector<LayerRecord>& layers, std::vector<LayerLithologyRecord> rows);

// The ids of the boreholes, in their order.
std::vector<std::string> ids_of(const std::vector<BoreholeRecord>& boreholes);

// Stable, by depth_from in the total order of floats.
void sort_layers(std::vector<LayerRecord>& layers);

// Stable: by depth_from when every record has one, else by measured_depth when every record has
// one; otherwise the records cannot be ordered and QueryPanic is thrown. A single record is
// never compared.
void sort_directional_data(std::vector<DirectionalData>& records);

// The records in the order of the first position of their id in `ids`; throws QueryPanic for a
// record whose id was not requested.
void order_by_request(std::vector<BoreholeRecord>& records, const std::vector<std::string>& ids);

}  // namespace tvk::datastore
