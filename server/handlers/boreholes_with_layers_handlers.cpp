// ListBoreholesWithLayers and ListBoreholesWithLayersWithPath: requested boreholes, each followed
// by its layers, with vertical depths or with their pieces of the borehole path.
#include <algorithm>
#include <utility>

#include "core/cancellation.h"
#include "server/dispatch/paced_reply.h"
#include "server/handlers/borehole_service_impl.h"
#include "server/handlers/boreholes_in_srs.h"
#include "server/handlers/boreholes_then_layers.h"
#include "server/handlers/directional_paths.h"
#include "server/handlers/handler_support.h"
#include "server/handlers/reply_conversion.h"

namespace tvk::handlers {
namespace pb = tvk_borehole;
namespace {

// Heights of the layer's top and bottom as if the borehole ran straight down from its collar.
void set_straight_down_depths(const datastore::BoreholeRecord& borehole, std::vector<datastore::LayerRecord>& layers) {
  for (auto& layer : layers) {
    layer.vertical_depth_from = borehole.elevation - layer.depth_from;
    layer.vertical_depth_to = borehole.elevation - layer.depth_to;
  }
}

// Heights read off the surveyed path. A layer whose piece of the path is empty (it begins at or
// below the end of the path) keeps its straight-down depths.
void set_surveyed_depths(const datastore::BoreholeRecord& borehole, std::vector<datastore::LayerRecord>& layers,
                         const std::vector<datastore::DirectionalData>& survey) {
  auto polylines = compute_layer_paths(borehole, layers, survey);
  if (!polylines) {
    log::event(log::Level::Warn, kTarget,
               "Failed calculating directional path for borehole " + borehole.id +
                   ", reason: " + polylines.error().message + ". Writing without directional path.");
    return;
  }
  const std::size_t n = std::min(layers.size(), polylines->size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& line = (*polylines)[i];
    if (line.empty()) continue;
    layers[i].vertical_depth_from = line.front().z;
    layers[i].vertical_depth_to = line.back().z;
  }
}

struct BoreholesWithLayers {
  std::vector<datastore::BoreholeRecord> boreholes;
  datastore::LayerLists layers;  // one list per borehole
};

// The requested boreholes the caller may see, in the requested system, and their layers. Rights
// apply to the boreholes; their layers and surveys need none.
template <class Request>
Result<BoreholesWithLayers, rpc::Status> load_boreholes_with_layers(const datastore::Datastore& datastore,
                                                                    const Request& request) {
  auto credentials = take_credentials(request);
  if (!credentials) return unexpected(credentials.error());
  auto found = datastore.fetch_boreholes_by_ids(copy_ids(request.ids()), std::move(*credentials));
  if (!found) return unexpected(map_error_report(std::move(found).error()));
  auto boreholes = transform_boreholes(std::move(*found), request.srs());
  if (!boreholes) return unexpected(boreholes.error());
  auto layers = datastore.fetch_layers(*boreholes, std::nullopt);
  if (!layers) return unexpected(map_error_report(std::move(layers).error()));
  return BoreholesWithLayers{std::move(*boreholes), std::move(*layers)};
}

// The requested boreholes with their lists of layers, handed out in turn.
template <class Layer>
struct BoreholesWithLists {
  HeldRecords<datastore::BoreholeRecord> boreholes;
  HeldRecords<std::vector<Layer>> layer_lists;  // one list per borehole
  std::string srs;                              // the requested system

  bool empty() const { return boreholes.empty() || layer_lists.empty(); }
  template <class Item>
  std::vector<Layer> next(Item& item) {
    fill_borehole_in_srs(boreholes.take(), srs, *item.mutable_borehole());
    return layer_lists.take();
  }
  std::size_t held_bytes() const { return boreholes.held_bytes() + layer_lists.held_bytes(); }
};

template <class Item, class Layer>
rpc::Status send_boreholes_then_layers(dispatch::ReplyStream<Item>& reply,
                                       std::vector<datastore::BoreholeRecord> boreholes,
                                       std::vector<std::vector<Layer>> layers, const std::string& srs) {
  using Lists = BoreholesWithLists<Layer>;
  return dispatch::send_paced(
      reply, BoreholesThenLayers<Item, Layer, Lists>(Lists{HeldRecords<datastore::BoreholeRecord>(std::move(boreholes)),
                                                           HeldRecords<std::vector<Layer>>(std::move(layers)), srs}));
}

}  // namespace

rpc::Status BoreholeServiceImpl::list_boreholes_with_layers(
    dispatch::CallContext&, const pb::ListBoreholesWithLayersRequest& request,
    dispatch::ReplyStream<pb::ListBoreholesWithLayersResponse>& reply) const {
  auto loaded = load_boreholes_with_layers(*datastore_, request);
  if (!loaded) return loaded.error();
  auto& [boreholes, layers] = *loaded;
  const std::size_t n = std::min(boreholes.size(), layers.size());
  for (std::size_t i = 0; i < n; ++i) set_straight_down_depths(boreholes[i], layers[i]);
  if (request.vertical_depth_from_directional_data()) {
    auto surveys = datastore_->fetch_directional_data(boreholes);
    if (!surveys) return map_error_report(std::move(surveys).error());
    for (std::size_t i = 0; i < std::min(n, surveys->size()); ++i) {
      if (!(*surveys)[i].empty()) set_surveyed_depths(boreholes[i], layers[i], (*surveys)[i]);
    }
  }

  return send_boreholes_then_layers(reply, std::move(boreholes), std::move(layers), request.srs());
}

rpc::Status BoreholeServiceImpl::list_boreholes_with_layers_with_path(
    dispatch::CallContext&, const pb::ListBoreholesWithLayersWithPathRequest& request,
    dispatch::ReplyStream<pb::ListBoreholesWithLayersWithPathResponse>& reply) const {
  auto loaded = load_boreholes_with_layers(*datastore_, request);
  if (!loaded) return loaded.error();
  auto& [boreholes, layers] = *loaded;
  auto surveys = datastore_->fetch_directional_data(boreholes);
  if (!surveys) return map_error_report(std::move(surveys).error());

  // Every borehole's layers with their paths are made before the first message goes out, so a
  // client never gets part of an answer; each is turned into its message as it is sent. A long
  // answer then costs no message per item, and its conversion overlaps the client's reading.
  const std::size_t n = std::min({boreholes.size(), layers.size(), surveys->size()});
  std::vector<std::vector<LayerWithPathRecord>> layers_with_paths;
  layers_with_paths.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (current_work_cancelled()) return rpc::Status(rpc::StatusCode::CANCELLED, "");
    layers_with_paths.push_back(list_layers_with_path_intern(boreholes[i], std::move(layers[i]), (*surveys)[i]));
  }
  layers.clear();
  surveys->clear();

  return send_boreholes_then_layers(reply, std::move(boreholes), std::move(layers_with_paths), request.srs());
}

}  // namespace tvk::handlers
