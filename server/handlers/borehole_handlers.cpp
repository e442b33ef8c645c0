// ListBoreholes, GetBoreholeCount and ListBoreholesByFilter.
#include <variant>

#include "core/cancellation.h"
#include "core/filter.h"
#include "helpers/gdal/transformation.h"
#include "server/dispatch/paced_reply.h"
#include "server/handlers/borehole_service_impl.h"
#include "server/handlers/handler_support.h"
#include "server/handlers/reply_conversion.h"

namespace tvk::handlers {
namespace pb = tvk_borehole;

rpc::Status BoreholeServiceImpl::list_boreholes(dispatch::CallContext&, const pb::ListBoreholesRequest& request,
                                                dispatch::ReplyStream<pb::Borehole>& reply) const {
  // Credentials are checked before the datastore is asked, so a request without usable ones costs
  // no query.
  auto credentials = take_credentials(request);
  if (!credentials) return credentials.error();
  // No filter is passed here, where the other two handlers pass the one from the request.
  auto boreholes = datastore_->fetch_boreholes(std::nullopt, std::move(*credentials));
  if (!boreholes) return map_error_report(std::move(boreholes).error());

  // Each borehole is converted as the client takes the ones before it. One that cannot be
  // transformed ends the stream with its status after those before it; the rest are still
  // converted, so that every failure is logged.
  struct Convert {
    HeldRecords<datastore::BoreholeRecord> boreholes;
    std::string srs;
    // The cache belongs to the converter, so it is shared by all records of one reply and by no
    // other call.
    gdal::TransformationCache cache{};
    // Fills one item and returns nothing, or returns the status that ends the stream: OK when the
    // records run out, the mapped error when one fails.
    std::optional<rpc::Status> operator()(pb::Borehole& item) {
      // Both outcomes in the body return, so one call takes at most one record.
      while (!boreholes.empty()) {
        auto moved = gdal::transform_points_to_srs_cached(cache, boreholes.take(), srs);
        if (moved) {
          fill_borehole_message(std::move(*moved), item);
          return std::nullopt;
        }
        auto failure = map_transform_error(std::move(moved).error().message);
        // The first failure's status is already kept at this point; later ones do not replace it.
        // If the third of ten records fails, two are sent and the other seven are converted only
        // for the log.
        log_remaining_failures();
        return failure;
      }
      return rpc::Status::OK;
    }
    void log_remaining_failures() {
      // Nothing converted here is sent, so cancelled work can stop between two records.
      while (!boreholes.empty() && !current_work_cancelled()) {
        auto moved = gdal::transform_points_to_srs_cached(cache, boreholes.take(), srs);
        if (!moved) map_transform_error(std::move(moved).error().message);
      }
    }
    std::size_t held_bytes() const { return boreholes.held_bytes(); }
  };
  // The converter owns its records and a copy of the srs, so it holds no reference into the
  // request.
  return dispatch::send_paced(
      reply, Convert{.boreholes = HeldRecords<datastore::BoreholeRecord>(std::move(*boreholes)), .srs = request.srs()});
}

rpc::Status BoreholeServiceImpl::get_borehole_count(dispatch::CallContext&, const pb::GetBoreholeCountRequest& request,
                                                    pb::GetBoreholeCountResponse& reply) const {
  // The filter is checked before the credentials: a request with both wrong is answered with the
  // filter's error.
  auto filter = optional_filter(request);
  if (!filter) return filter.error();
  auto credentials = take_credentials(request);
  if (!credentials) return credentials.error();
  auto count = datastore_->count_boreholes(std::move(*filter), std::move(*credentials));
  if (!count) return map_error_report(std::move(count).error());
  reply.set_count(*count);
  return rpc::Status::OK;
}

rpc::Status BoreholeServiceImpl::list_boreholes_by_filter(
    dispatch::CallContext&, const pb::ListBoreholesByFilterRequest& request,
    dispatch::ReplyStream<pb::ListBoreholesByFilterResponse>& reply) const {
  // Text that does not parse ends the call before credentials or datastore are touched.
  auto filter = parse_filter_json(request.filter_json());
  if (!filter) return invalid_filter_json(filter.error());
  auto credentials = take_credentials(request);
  if (!credentials) return credentials.error();
  auto boreholes = datastore_->fetch_boreholes(std::move(*filter), std::move(*credentials));
  if (!boreholes) return map_error_report(std::move(boreholes).error());
  // The records are given up to the sender, so each id can be moved into its item; the other
  // fields of a record are not sent.
  return dispatch::send_each(reply, std::move(*boreholes),
                             [](datastore::BoreholeRecord&& record, pb::ListBoreholesByFilterResponse& item) {
                               *item.mutable_borehole_id() = std::move(record.id);
                             });
}

}  // namespace tvk::handlers
