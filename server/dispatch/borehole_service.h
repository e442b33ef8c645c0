#pragma once
// The handler interface of tvk_borehole.BoreholeService: one operation per method. The dispatcher
// decodes the request, runs the operation on the blocking pool (it may block) and sends its reply.
// Every operation answers UNIMPLEMENTED until a subclass overrides it.
//
// Unary operations fill `reply` and return OK, or return another status alone. Streaming
// operations write their items one by one; the returned status ends the stream after the items
// already written (a status other than OK with no item written is answered as a status alone).

#include <google/protobuf/empty.pb.h>
#include "server/dispatch/status.h"

#include "server/dispatch/call_context.h"
#include "server/dispatch/reply_stream.h"
#include "tvk_borehole.pb.h"

namespace tvk::dispatch {

namespace pb = ::tvk_borehole;

class BoreholeService {
 public:
  virtual ~BoreholeService() = default;

  virtual dispatch::Status list_supported_languages(CallContext& call, const google::protobuf::Empty& request,
                                                pb::ListSupportedLanguagesResponse& reply) const;
  virtual dispatch::Status get_borehole_count(CallContext& call, const pb::GetBoreholeCountRequest& request,
                                          pb::GetBoreholeCountResponse& reply) const;
  virtual dispatch::Status list_boreholes(CallContext& call, const pb::ListBoreholesRequest& request,
                                      ReplyStream<pb::Borehole>& reply) const;
  virtual dispatch::Status list_borehole_translations(CallContext& call,
                                                  const pb::ListBoreholeTranslationsRequest& request,
                                                  ReplyStream<pb::BoreholeTranslation>& reply) const;
  virtual dispatch::Status get_borehole_metadata(CallContext& call, const pb::GetBoreholeMetadataRequest& request,
                                             ReplyStream<pb::BoreholeMetadata>& reply) const;
  virtual dispatch::Status list_layers(CallContext& call, const pb::ListLayersRequest& request,
                                   ReplyStream<pb::Layer>& reply) const;
  virtual dispatch::Status list_layer_translations(CallContext& call,
                                               const pb::ListLayerTranslationsRequest& request,
                                               ReplyStream<pb::LayerTranslation>& reply) const;
  virtual dispatch::Status list_layers_with_path(CallContext& call, const pb::ListLayersWithPathRequest& request,
                                             ReplyStream<pb::LayerWithPath>& reply) const;
  virtual dispatch::Status list_boreholes_on_line_string(
      CallContext& call, const pb::ListBoreholesOnLineStringRequest& request,
      ReplyStream<pb::ListBoreholesOnLineStringResponse>& reply) const;
  virtual dispatch::Status list_boreholes_by_filter(CallContext& call,
                                                const pb::ListBoreholesByFilterRequest& request,
                                                ReplyStream<pb::ListBoreholesByFilterResponse>& reply) const;
  virtual dispatch::Status list_boreholes_with_layers(
      CallContext& call, const pb::ListBoreholesWithLayersRequest& request,
      ReplyStream<pb::ListBoreholesWithLayersResponse>& reply) const;
  virtual dispatch::Status list_boreholes_with_layers_with_path(
      CallContext& call, const pb::ListBoreholesWithLayersWithPathRequest& request,
      ReplyStream<pb::ListBoreholesWithLayersWithPathResponse>& reply) const;
  virtual dispatch::Status list_logs_for_boreholes(CallContext& call,
                                               const pb::ListLogsForBoreholesRequest& request,
                                               ReplyStream<pb::BoreholeLogList>& reply) const;
  virtual dispatch::Status get_log_values_for_boreholes(CallContext& call,
                                                    const pb::GetLogValuesForBoreholesRequest& request,
                                                    ReplyStream<pb::BoreholeLogValues>& reply) const;
  virtual dispatch::Status get_log_overview(CallContext& call, const google::protobuf::Empty& request,
                                        ReplyStream<pb::LogOverview>& reply) const;
  virtual dispatch::Status get_lithology_textures(CallContext& call, const google::protobuf::Empty& request,
                                              ReplyStream<pb::ClassificationEntry>& reply) const;
  virtual dispatch::Status get_stratigraphy_data(CallContext& call, const pb::GetStratigraphyDataRequest& request,
                                             ReplyStream<pb::ClassificationEntry>& reply) const;
  virtual dispatch::Status get_lithology_data(CallContext& call, const pb::GetLithologyDataRequest& request,
                                          ReplyStream<pb::ClassificationEntry>& reply) const;
  virtual dispatch::Status export_las(CallContext& call, const pb::ExportLasRequest& request,
                                  ReplyStream<pb::ExportLasResponse>& reply) const;
  virtual dispatch::Status export_csv(CallContext& call, const pb::ExportCsvRequest& request,
                                  ReplyStream<pb::ExportCsvResponse>& reply) const;
  virtual dispatch::Status export_all(CallContext& call, const pb::ExportAllRequest& request,
                                  ReplyStream<pb::ExportAllResponse>& reply) const;
};

}  // namespace tvk::dispatch
