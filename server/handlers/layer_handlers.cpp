// ListLayers and ListLayersWithPath.
#include "helpers/gdal/transformation.h"
#include "server/dispatch/paced_reply.h"
#include "server/handlers/borehole_service_impl.h"
#include "server/handlers/directional_paths.h"
#include "server/handlers/handler_support.h"
#include "server/handlers/reply_conversion.h"

namespace tvk::handlers {
namespace pb = tvk_borehole;
namespace {

// One borehole in, its one list out.
template <class Lists>
auto only_list(Lists lists) {
  // An empty outer list gives an empty inner one, so calling front() is avoided and a borehole
  // without an entry yields no records. The lists are taken by value, which lets the first be
  // moved out.
  return lists.empty() ? typename Lists::value_type{} : std::move(lists.front());
}

// Fetches the borehole, moves its points to the requested SRS, then reads layers and directional
// data for it and joins them into records. The first failure ends the call before anything is
// sent.
rpc::Status list_layers_with_path_impl(const datastore::Datastore& datastore,
                                       const pb::ListLayersWithPathRequest& request,
                                       dispatch::ReplyStream<pb::LayerWithPath>& reply) {
  auto span = open_handler_span("list_layers_with_path_impl");
  auto entered = span.enter();
  auto credentials = take_credentials(request);
  if (!credentials) return credentials.error();
  auto borehole = datastore.fetch_borehole(request.id(), std::move(*credentials));
  if (!borehole) return map_error_report(std::move(borehole).error());
  // Done before the two fetches below, so that they and the joining step all work from the
  // transformed borehole. The SRS comes from the request, hence a failure is answered as
  // INVALID_ARGUMENT.
  auto moved = gdal::transform_points_to_srs(std::move(*borehole), request.srs());
  if (!moved) return map_transform_error(std::move(moved).error().message);

  // Passed as a copy in a list of one, because the borehole is needed again for the survey and the
  // join. No filter is given.
  auto layers = datastore.fetch_layers({*moved}, std::nullopt);
  if (!layers) return map_error_report(std::move(layers).error());
  auto survey = datastore.fetch_directional_data({*moved});
  if (!survey) return map_error_report(std::move(survey).error());

  // Each result was fetched for a single borehole, so its one inner list is unwrapped here.
  auto records = list_layers_with_path_intern(*moved, only_list(std::move(*layers)), only_list(std::move(*survey)));
  return dispatch::send_each(reply, std::move(records), [](LayerWithPathRecord&& record, pb::LayerWithPath& item) {
    fill_layer_with_path_message(std::move(record), item);
  });
}

}  // namespace

// Opens no span itself and does no coordinate transformation; the layers are sent as the datastore
// returned them, in that order.
rpc::Status BoreholeServiceImpl::list_layers(dispatch::CallContext&, const pb::ListLayersRequest& request,
                                             dispatch::ReplyStream<pb::Layer>& reply) const {
  auto credentials = take_credentials(request);
  if (!credentials) return credentials.error();
  auto borehole = datastore_->fetch_borehole(request.id(), std::move(*credentials));
  if (!borehole) return map_error_report(std::move(borehole).error());
  // Nothing reads the borehole after this, so it can be given away, unlike in the variant with
  // paths.
  auto layers = datastore_->fetch_layers({std::move(*borehole)}, std::nullopt);
  if (!layers) return map_error_report(std::move(layers).error());
  return dispatch::send_each(reply, only_list(std::move(*layers)), [](datastore::LayerRecord&& layer, pb::Layer& item) {
    item = layer_to_message(std::move(layer));
  });
}

rpc::Status BoreholeServiceImpl::list_layers_with_path(dispatch::CallContext&,
                                                       const pb::ListLayersWithPathRequest& request,
                                                       dispatch::ReplyStream<pb::LayerWithPath>& reply) const {
  // The work sits in a free function that receives the datastore by reference and opens a span of
  // its own.
  return list_layers_with_path_impl(*datastore_, request, reply);
}

}  // namespace tvk::handlers
