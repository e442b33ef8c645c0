/*
 * Declares the single class that implements the dispatch layer's borehole service; its method
 * bodies are spread over several source files. A handler gets the call context and the request,
 * and answers either by filling one reply message or by handing a source of items to a reply
 * stream. All handlers are const and share the three members set at construction: the datastore,
 * the memory budget and the optional texture observer. What a call loads stays in its own locals
 * or moves into its reply, so these members must suit use by several calls.
 */
#pragma once
// The handlers of the query methods over the shared datastore.

#include <memory>

#include "helpers/runtime/memory_budget.h"
#include "server/datastore_api/datastore.h"
#include "server/dispatch/borehole_service.h"

namespace tvk::handlers {

// Declared only by name, because a shared_ptr to an incomplete type can be held and moved; whoever
// includes this header need not include texture_reply.h.
class TextureReplyObserver;

class BoreholeServiceImpl final : public dispatch::BoreholeService {
 public:
  // `build_budget` is what the blocks of an export's archive and the pairs of a log values call
  // are weighed against before they are made (the process's memory bound); it outlives the
  // service. `texture_replies`, if any, hears when GetLithologyTextures replies stop for their
  // clients and go on (texture_reply.h).
  BoreholeServiceImpl(std::shared_ptr<const datastore::Datastore> datastore, runtime::MemoryBudget& build_budget,
                      std::shared_ptr<TextureReplyObserver> texture_replies = nullptr)
      : datastore_(std::move(datastore)), build_budget_(build_budget), texture_replies_(std::move(texture_replies)) {}

  // The method's span and request event (handler_support.cpp).
  dispatch::OperationScope prologue(const dispatch::Method& method,
                                    const google::protobuf::Message& request) const override;

  rpc::Status list_boreholes(dispatch::CallContext& call, const dispatch::pb::ListBoreholesRequest& request,
                             dispatch::ReplyStream<dispatch::pb::Borehole>& reply) const override;
  rpc::Status get_borehole_count(dispatch::CallContext& call, const dispatch::pb::GetBoreholeCountRequest& request,
                                 dispatch::pb::GetBoreholeCountResponse& reply) const override;
  rpc::Status list_boreholes_by_filter(
      dispatch::CallContext& call, const dispatch::pb::ListBoreholesByFilterRequest& request,
      dispatch::ReplyStream<dispatch::pb::ListBoreholesByFilterResponse>& reply) const override;
  rpc::Status list_layers(dispatch::CallContext& call, const dispatch::pb::ListLayersRequest& request,
                          dispatch::ReplyStream<dispatch::pb::Layer>& reply) const override;
  rpc::Status list_layers_with_path(dispatch::CallContext& call, const dispatch::pb::ListLayersWithPathRequest& request,
                                    dispatch::ReplyStream<dispatch::pb::LayerWithPath>& reply) const override;
  rpc::Status list_logs_for_boreholes(dispatch::CallContext& call,
                                      const dispatch::pb::ListLogsForBoreholesRequest& request,
                                      dispatch::ReplyStream<dispatch::pb::BoreholeLogList>& reply) const override;
  rpc::Status get_log_values_for_boreholes(
      dispatch::CallContext& call, const dispatch::pb::GetLogValuesForBoreholesRequest& request,
      dispatch::ReplyStream<dispatch::pb::BoreholeLogValues>& reply) const override;
  rpc::Status get_log_overview(dispatch::CallContext& call, const google::protobuf::Empty& request,
                               dispatch::ReplyStream<dispatch::pb::LogOverview>& reply) const override;

  rpc::Status get_borehole_metadata(dispatch::CallContext& call,
                                    const dispatch::pb::GetBoreholeMetadataRequest& request,
                                    dispatch::ReplyStream<dispatch::pb::BoreholeMetadata>& reply) const override;
  rpc::Status list_borehole_translations(
      dispatch::CallContext& call, const dispatch::pb::ListBoreholeTranslationsRequest& request,
      dispatch::ReplyStream<dispatch::pb::BoreholeTranslation>& reply) const override;
  rpc::Status list_layer_translations(dispatch::CallContext& call,
                                      const dispatch::pb::ListLayerTranslationsRequest& request,
                                      dispatch::ReplyStream<dispatch::pb::LayerTranslation>& reply) const override;
  // Depths are first set as if the borehole ran straight down, then overwritten from the survey if
  // the request asks for it. With an elevation of 500, a layer from 10 to 12.5 gets 490 and 487.5.
  rpc::Status list_boreholes_with_layers(
      dispatch::CallContext& call, const dispatch::pb::ListBoreholesWithLayersRequest& request,
      dispatch::ReplyStream<dispatch::pb::ListBoreholesWithLayersResponse>& reply) const override;
  // Fetches the surveys on every call, unlike list_boreholes_with_layers, and computes all paths
  // before the first message goes out, so a failure while loading ends the call with a status
  // alone.
  rpc::Status list_boreholes_with_layers_with_path(
      dispatch::CallContext& call, const dispatch::pb::ListBoreholesWithLayersWithPathRequest& request,
      dispatch::ReplyStream<dispatch::pb::ListBoreholesWithLayersWithPathResponse>& reply) const override;
  rpc::Status list_boreholes_on_line_string(
      dispatch::CallContext& call, const dispatch::pb::ListBoreholesOnLineStringRequest& request,
      dispatch::ReplyStream<dispatch::pb::ListBoreholesOnLineStringResponse>& reply) const override;
  // Shares its whole course with get_lithology_data; the two differ only in the datastore method
  // they name.
  rpc::Status get_stratigraphy_data(dispatch::CallContext& call,
                                    const dispatch::pb::GetStratigraphyDataRequest& request,
                                    dispatch::ReplyStream<dispatch::pb::ClassificationEntry>& reply) const override;
  rpc::Status get_lithology_data(dispatch::CallContext& call, const dispatch::pb::GetLithologyDataRequest& request,
                                 dispatch::ReplyStream<dispatch::pb::ClassificationEntry>& reply) const override;
  // Returns while the reply is still going out, so whatever the sending needs must be owned by the
  // reply and not by the handler's frame.
  rpc::Status get_lithology_textures(dispatch::CallContext& call, const google::protobuf::Empty& request,
                                     dispatch::ReplyStream<dispatch::pb::ClassificationEntry>& reply) const override;
  rpc::Status list_supported_languages(dispatch::CallContext& call, const google::protobuf::Empty& request,
                                       dispatch::pb::ListSupportedLanguagesResponse& reply) const override;

  // Finishes the archive before the first item is sent. A requested borehole that the datastore
  // did not return gets no LAS request and does not fail the call.
  rpc::Status export_las(dispatch::CallContext& call, const dispatch::pb::ExportLasRequest& request,
                         dispatch::ReplyStream<dispatch::pb::ExportLasResponse>& reply) const override;
  rpc::Status export_csv(dispatch::CallContext& call, const dispatch::pb::ExportCsvRequest& request,
                         dispatch::ReplyStream<dispatch::pb::ExportCsvResponse>& reply) const override;
  // Puts the CSV folders and the LAS files of the same boreholes into one archive.
  rpc::Status export_all(dispatch::CallContext& call, const dispatch::pb::ExportAllRequest& request,
                         dispatch::ReplyStream<dispatch::pb::ExportAllResponse>& reply) const override;

 private:
  // Points to a const datastore, so handlers can call only its const methods; shared ownership
  // keeps it alive as long as the service.
  std::shared_ptr<const datastore::Datastore> datastore_;
  // Not owned. Each export call makes its own archive against this one budget, so exports that run
  // at the same time draw on the same bound.
  runtime::MemoryBudget& build_budget_;
  // May be null, which is the constructor's default; it is handed on as it is with each texture
  // reply.
  std::shared_ptr<TextureReplyObserver> texture_replies_;
};

}  // namespace tvk::handlers
