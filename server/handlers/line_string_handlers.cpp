// ListBoreholesOnLineString: the visible boreholes near a line, each with its projection, followed
// by its layers with their paths.
#include "core/filter.h"
#include "server/dispatch/paced_reply.h"
#include "server/handlers/borehole_service_impl.h"
#include "server/handlers/boreholes_in_srs.h"
#include "server/handlers/boreholes_then_layers.h"
#include "server/handlers/directional_paths.h"
#include "server/handlers/handler_support.h"
#include "server/handlers/line_projection.h"
#include "server/handlers/reply_conversion.h"

namespace tvk::handlers {
namespace pb = tvk_borehole;
namespace {

// The boreholes near the line with their layers and surveys, handed out in turn; a borehole's
// layers get their paths as it is sent.
struct BoreholesOnLine {
  // The three queues run in step: the front of each belongs to the same borehole, so they must be
  // filled in the same order and taken from together.
  HeldRecords<ProjectedBorehole> kept;
  HeldRecords<std::vector<datastore::LayerRecord>> layers;  // one list per borehole
  HeldRecords<std::vector<datastore::DirectionalData>> surveys;
  std::string srs;  // the requested system

  // Ends as soon as one queue runs out, so that next() does not take from an empty one.
  bool empty() const { return kept.empty() || layers.empty() || surveys.empty(); }
  // Fills the item for the borehole at the front and returns that borehole's layers with their
  // paths. Each call takes one entry from all three queues, so it must be called only while
  // empty() is false.
  std::vector<LayerWithPathRecord> next(pb::ListBoreholesOnLineStringResponse& item) {
    auto [borehole, projection] = kept.take();
    // The paths are computed first, because the borehole is moved into the message below and would
    // no longer be whole.
    auto paths = list_layers_with_path_intern(borehole, layers.take(), surveys.take());
    auto* on_line = item.mutable_borehole();
    fill_borehole_in_srs(std::move(borehole), srs, *on_line->mutable_borehole());
    on_line->mutable_projected_point()->set_x(projection.projected_point.x);
    on_line->mutable_projected_point()->set_y(projection.projected_point.y);
    on_line->set_distance_along_segment(projection.distance_along_segment);
    on_line->set_distance_to_line(projection.distance_to_line);
    on_line->set_segment_index(projection.segment_index);
    return paths;
  }
  std::size_t held_bytes() const { return kept.held_bytes() + layers.held_bytes() + surveys.held_bytes(); }
};

}  // namespace

// Works in stages, each fed by the one before: fetch by filter, transform, project, then fetch
// layers and surveys for the boreholes that remain. An error at one of these stages returns its
// status before the paced reply begins.
rpc::Status BoreholeServiceImpl::list_boreholes_on_line_string(
    dispatch::CallContext&, const pb::ListBoreholesOnLineStringRequest& request,
    dispatch::ReplyStream<pb::ListBoreholesOnLineStringResponse>& reply) const {
  auto filter = optional_filter(request);
  if (!filter) return filter.error();
  auto credentials = take_credentials(request);
  if (!credentials) return credentials.error();
  // The filter is passed without a move because the layer fetch needs it again; the credentials
  // are used only here and can be given away.
  auto found = datastore_->fetch_boreholes(*filter, std::move(*credentials));
  if (!found) return map_error_report(std::move(found).error());

  // The line is taken to be in `srs` already; only the boreholes move.
  auto boreholes = transform_boreholes(std::move(*found), request.srs());
  if (!boreholes) return boreholes.error();
  std::vector<Point2> line;
  line.reserve(static_cast<std::size_t>(request.line_string_size()));
  for (const auto& p : request.line_string()) line.push_back(Point2{p.x(), p.y()});
  // A very large distance overflows to infinity when squared, which the projection treats as no
  // limit.
  const double r2 = request.projection_distance() * request.projection_distance();
  auto kept = project_boreholes_on_line(std::move(*boreholes), line, r2);

  // The fetches take plain records while the reply still needs those in kept, hence the copies.
  // They follow the order of kept, which is what lets layers and surveys line up with it. The last
  // fetch may consume them.
  std::vector<datastore::BoreholeRecord> retained;
  retained.reserve(kept.size());
  for (const auto& k : kept) retained.push_back(k.borehole);
  auto layers = datastore_->fetch_layers(retained, std::move(*filter));
  if (!layers) return map_error_report(std::move(layers).error());
  auto surveys = datastore_->fetch_directional_data(std::move(retained));
  if (!surveys) return map_error_report(std::move(surveys).error());

  return dispatch::send_paced(
      reply,
      BoreholesThenLayers<pb::ListBoreholesOnLineStringResponse, LayerWithPathRecord, BoreholesOnLine>(
          BoreholesOnLine{HeldRecords<ProjectedBorehole>(std::move(kept)),
                          HeldRecords<std::vector<datastore::LayerRecord>>(std::move(*layers)),
                          HeldRecords<std::vector<datastore::DirectionalData>>(std::move(*surveys)), request.srs()}));
}

}  // namespace tvk::handlers
