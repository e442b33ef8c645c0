// ListBoreholesOnLineString: the visible boreholes near a line, each with its projection, followed
// by its layers with their paths.
#include "core/cancellation.h"
#include "core/filter.h"
#include "server/dispatch/paced_reply.h"
#include "server/handlers/borehole_service_impl.h"
#include "server/handlers/boreholes_in_srs.h"
#include "server/handlers/directional_paths.h"
#include "server/handlers/handler_support.h"
#include "server/handlers/line_projection.h"
#include "server/handlers/reply_conversion.h"

namespace tvk_borehole {

// The messages are made before the first goes out; each holds what protobuf counts as its space.
static std::size_t heap_bytes(const ListBoreholesOnLineStringResponse& message) {
  return message.SpaceUsedLong() - sizeof(message);
}

}  // namespace tvk_borehole

namespace tvk::handlers {
namespace pb = tvk_borehole;

rpc::Status BoreholeServiceImpl::list_boreholes_on_line_string(
    dispatch::CallContext&, const pb::ListBoreholesOnLineStringRequest& request,
    dispatch::ReplyStream<pb::ListBoreholesOnLineStringResponse>& reply) const {
  auto filter = optional_filter(request);
  if (!filter) return filter.error();
  auto credentials = take_credentials(request);
  if (!credentials) return credentials.error();
  auto found = datastore_->fetch_boreholes(*filter, std::move(*credentials));
  if (!found) return map_error_report(std::move(found).error());

  // The line is taken to be in `srs` already; only the boreholes move.
  auto boreholes = transform_boreholes(std::move(*found), request.srs());
  if (!boreholes) return boreholes.error();
  std::vector<Point2> line;
  line.reserve(static_cast<std::size_t>(request.line_string_size()));
  for (const auto& p : request.line_string()) line.push_back(Point2{p.x(), p.y()});
  const double r2 = request.projection_distance() * request.projection_distance();
  auto kept = project_boreholes_on_line(std::move(*boreholes), line, r2);

  std::vector<datastore::BoreholeRecord> retained;
  retained.reserve(kept.size());
  for (const auto& k : kept) retained.push_back(k.borehole);
  auto layers = datastore_->fetch_layers(retained, std::move(*filter));
  if (!layers) return map_error_report(std::move(layers).error());
  auto surveys = datastore_->fetch_directional_data(retained);
  if (!surveys) return map_error_report(std::move(surveys).error());

  std::vector<pb::ListBoreholesOnLineStringResponse> items;
  for (std::size_t i = 0; i < kept.size() && i < layers->size() && i < surveys->size(); ++i) {
    if (current_work_cancelled()) return rpc::Status(rpc::StatusCode::CANCELLED, "");
    auto paths = list_layers_with_path_intern(kept[i].borehole, std::move((*layers)[i]), (*surveys)[i]);
    auto* on_line = items.emplace_back().mutable_borehole();
    const auto& projection = kept[i].projection;
    *on_line->mutable_borehole() = borehole_to_message(std::move(kept[i].borehole));
    on_line->mutable_projected_point()->set_x(projection.projected_point.x);
    on_line->mutable_projected_point()->set_y(projection.projected_point.y);
    on_line->set_distance_along_segment(projection.distance_along_segment);
    on_line->set_distance_to_line(projection.distance_to_line);
    on_line->set_segment_index(projection.segment_index);
    for (auto& record : paths) *items.emplace_back().mutable_layer() = layer_with_path_to_message(std::move(record));
  }
  return dispatch::send_each(reply, std::move(items),
                             [](pb::ListBoreholesOnLineStringResponse&& made,
                                pb::ListBoreholesOnLineStringResponse& item) { item.Swap(&made); });
}

}  // namespace tvk::handlers
