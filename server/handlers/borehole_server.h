/*
 * Declares the service object that answers borehole and layer queries and the LAS, CSV and
 * combined exports from one datastore. Each call brings its own context, request and reply, and
 * its outcome goes back as a Status. The methods are const and the datastore pointer is the only
 * member, so nothing is carried from one call to the next in the object itself.
 */
#pragma once
// The handlers of the query methods over the shared datastore.

#include <memory>

#include "server/db_datastore/datastore.h"
#include "server/dispatch/borehole_service.h"

namespace tvk::handlers {

class BoreholeServer final : public dispatch::BoreholeService {
 public:
  // Taken by value and moved, so a caller that hands over its pointer causes no extra reference
  // count change.
  explicit BoreholeServer(std::shared_ptr<const datastore::Datastore> datastore) : datastore_(std::move(datastore)) {}

  dispatch::Status list_boreholes(dispatch::CallContext& call, const dispatch::pb::ListBoreholesRequest& request,
                              dispatch::ReplyStream<dispatch::pb::Borehole>& reply) const override;
  // The only method that fills a single reply message; the others write to a stream of items.
  dispatch::Status get_borehole_count(dispatch::CallContext& call, const dispatch::pb::GetBoreholeCountRequest& request,
                                  dispatch::pb::GetBoreholeCountResponse& reply) const override;
  dispatch::Status list_boreholes_by_filter(
      dispatch::CallContext& call, const dispatch::pb::ListBoreholesByFilterRequest& request,
      dispatch::ReplyStream<dispatch::pb::ListBoreholesByFilterResponse>& reply) const override;
  dispatch::Status list_layers(dispatch::CallContext& call, const dispatch::pb::ListLayersRequest& request,
                           dispatch::ReplyStream<dispatch::pb::Layer>& reply) const override;
  dispatch::Status list_layers_with_path(dispatch::CallContext& call,
                                     const dispatch::pb::ListLayersWithPathRequest& request,
                                     dispatch::ReplyStream<dispatch::pb::LayerWithPath>& reply) const override;
  dispatch::Status export_las(dispatch::CallContext& call, const dispatch::pb::ExportLasRequest& request,
                              dispatch::ReplyStream<dispatch::pb::ExportLasResponse>& reply) const override;
  dispatch::Status export_csv(dispatch::CallContext& call, const dispatch::pb::ExportCsvRequest& request,
                              dispatch::ReplyStream<dispatch::pb::ExportCsvResponse>& reply) const override;
  dispatch::Status export_all(dispatch::CallContext& call, const dispatch::pb::ExportAllRequest& request,
                              dispatch::ReplyStream<dispatch::pb::ExportAllResponse>& reply) const override;

 private:
  // Shared ownership keeps the datastore alive at least as long as this object, and the const
  // pointee limits the handlers to its const methods.
  std::shared_ptr<const datastore::Datastore> datastore_;
};

}  // namespace tvk::handlers
