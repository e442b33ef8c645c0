// ListBoreholesWithLayers and ListBoreholesWithLayersWithPath: requested boreholes, each followed
// by its layers, with vertical depths or with their pieces of the borehole path.
#include <algorithm>

#include "server/handlers/borehole_server.h"
#include "server/handlers/boreholes_in_srs.h"
#include "server/handlers/directional_paths.h"
#include "server/handlers/handler_frame.h"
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
               "Failed calculating directional path for borehole " + borehole.id + ", reason: " +
                   polylines.error().message + ". Writing without directional path.");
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
Result<BoreholesWithLayers, dispatch::Status> load_boreholes_with_layers(const datastore::Datastore& datastore,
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

}  // namespace

dispatch::Status BoreholeServer::list_boreholes_with_layers(
    dispatch::CallContext&, const pb::ListBoreholesWithLayersRequest& request,
    dispatch::ReplyStream<pb::ListBoreholesWithLayersResponse>& reply) const {
  auto span = open_handler_span("list_boreholes_with_layers");
  auto entered = span.enter();
  log_request("list_boreholes_with_layers", request);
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

  pb::ListBoreholesWithLayersResponse item;
  for (std::size_t i = 0; i < n; ++i) {
    *item.mutable_borehole() = borehole_to_message(std::move(boreholes[i]));
    if (!reply.write(item)) return dispatch::Status::OK;
    for (auto& layer : layers[i]) {
      *item.mutable_layer() = layer_to_message(std::move(layer));
      if (!reply.write(item)) return dispatch::Status::OK;
    }
  }
  return dispatch::Status::OK;
}

dispatch::Status BoreholeServer::list_boreholes_with_layers_with_path(
    dispatch::CallContext&, const pb::ListBoreholesWithLayersWithPathRequest& request,
    dispatch::ReplyStream<pb::ListBoreholesWithLayersWithPathResponse>& reply) const {
  auto span = open_handler_span("list_boreholes_with_layers_with_path");
  auto entered = span.enter();
  log_request("list_boreholes_with_layers_with_paths", request);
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
    layers_with_paths.push_back(list_layers_with_path_intern(boreholes[i], std::move(layers[i]), (*surveys)[i]));
  }
  layers.clear();
  surveys->clear();

  // One message per arm, each refilled in turn: switching the arm of one message would drop the
  // layer's lists, whose room a refilled layer message keeps for the next layer.
  pb::ListBoreholesWithLayersWithPathResponse borehole_item, layer_item;
  for (std::size_t i = 0; i < n; ++i) {
    fill_borehole_message(std::move(boreholes[i]), *borehole_item.mutable_borehole());
    if (!reply.write(borehole_item)) return dispatch::Status::OK;
    for (auto& record : layers_with_paths[i]) {
      fill_layer_with_path_message(std::move(record), *layer_item.mutable_layer());
      if (!reply.write(layer_item)) return dispatch::Status::OK;
    }
  }
  return dispatch::Status::OK;
}

}  // namespace tvk::handlers
