#pragma once
// The in-memory work of the layer, directional and borehole queries: lithology order and key
// lists, grouping of rows by borehole, and the orders the queries promise.

#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/db_datastore/records.h"

namespace tvk::datastore {

// Thrown inside a query closure for an internal fault; the operation frame turns it into its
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

// Gives each layer its lithology rows (by layer id, the last layer of an id wins), orders them
// and fills the two key lists.
void attach_lithologies(std::vector<LayerRecord>& layers, std::vector<LayerLithologyRecord> rows);

// One list per requested borehole, in request order; a record goes to the last position of its
// borehole id, and a record of a borehole not requested is dropped.
template <class Record>
std::vector<std::vector<Record>> group_by_borehole(const std::vector<BoreholeRecord>& boreholes,
                                                   std::vector<Record> records) {
  std::unordered_map<std::string_view, std::size_t> position;
  position.reserve(boreholes.size());
  for (std::size_t i = 0; i < boreholes.size(); ++i) position.insert_or_assign(boreholes[i].id, i);
  std::vector<std::vector<Record>> lists(boreholes.size());
  for (auto& r : records) {
    auto it = position.find(r.borehole_id);
    if (it != position.end()) lists[it->second].push_back(std::move(r));
  }
  return lists;
}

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
