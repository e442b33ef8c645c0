#pragma once
// A handler object whose every operation answers ABORTED with its own name, so that a test sees
// which slot a path reached.

#include "server/dispatch/status.h"

#include "server/dispatch/borehole_service.h"

namespace tvk::testing {

namespace pb = ::tvk_borehole;
using dispatch::CallContext;
using dispatch::ReplyStream;

class SlotService : public dispatch::BoreholeService {
 public:
  static dispatch::Status slot(const char* name) { return dispatch::Status(dispatch::StatusCode::ABORTED, name); }

  dispatch::Status list_supported_languages(CallContext&, const google::protobuf::Empty&,
                                        pb::ListSupportedLanguagesResponse&) const override {
    return slot("list_supported_languages");
  }
  dispatch::Status get_borehole_count(CallContext&, const pb::GetBoreholeCountRequest&,
                                  pb::GetBoreholeCountResponse&) const override {
    return slot("get_borehole_count");
  }
  dispatch::Status list_boreholes(CallContext&, const pb::ListBoreholesRequest&,
                              ReplyStream<pb::Borehole>&) const override {
    return slot("list_boreholes");
  }
  dispatch::Status list_borehole_translations(CallContext&, const pb::ListBoreholeTranslationsRequest&,
                                          ReplyStream<pb::BoreholeTranslation>&) const override {
    return slot("list_borehole_translations");
  }
  dispatch::Status get_borehole_metadata(CallContext&, const pb::GetBoreholeMetadataRequest&,
                                     ReplyStream<pb::BoreholeMetadata>&) const override {
    return slot("get_borehole_metadata");
  }
  dispatch::Status list_layers(CallContext&, const pb::ListLayersRequest&,
                           ReplyStream<pb::Layer>&) const override {
    return slot("list_layers");
  }
  dispatch::Status list_layer_translations(CallContext&, const pb::ListLayerTranslationsRequest&,
                                       ReplyStream<pb::LayerTranslation>&) const override {
    return slot("list_layer_translations");
  }
  dispatch::Status list_layers_with_path(CallContext&, const pb::ListLayersWithPathRequest&,
                                     ReplyStream<pb::LayerWithPath>&) const override {
    return slot("list_layers_with_path");
  }
  dispatch::Status list_boreholes_on_line_string(
      CallContext&, const pb::ListBoreholesOnLineStringRequest&,
      ReplyStream<pb::ListBoreholesOnLineStringResponse>&) const override {
    return slot("list_boreholes_on_line_string");
  }
  dispatch::Status list_boreholes_by_filter(CallContext&, const pb::ListBoreholesByFilterRequest&,
                                        ReplyStream<pb::ListBoreholesByFilterResponse>&) const override {
    return slot("list_boreholes_by_filter");
  }
  dispatch::Status list_boreholes_with_layers(CallContext&, const pb::ListBoreholesWithLayersRequest&,
                                          ReplyStream<pb::ListBoreholesWithLayersResponse>&) const override {
    return slot("list_boreholes_with_layers");
  }
  dispatch::Status list_boreholes_with_layers_with_path(
      CallContext&, const pb::ListBoreholesWithLayersWithPathRequest&,
      ReplyStream<pb::ListBoreholesWithLayersWithPathResponse>&) const override {
    return slot("list_boreholes_with_layers_with_path");
  }
  dispatch::Status list_logs_for_boreholes(CallContext&, const pb::ListLogsForBoreholesRequest&,
                                       ReplyStream<pb::BoreholeLogList>&) const override {
    return slot("list_logs_for_boreholes");
  }
  dispatch::Status get_log_values_for_boreholes(CallContext&, const pb::GetLogValuesForBoreholesRequest&,
                                            ReplyStream<pb::BoreholeLogValues>&) const override {
    return slot("get_log_values_for_boreholes");
  }
  dispatch::Status get_log_overview(CallContext&, const google::protobuf::Empty&,
                                ReplyStream<pb::LogOverview>&) const override {
    return slot("get_log_overview");
  }
  dispatch::Status get_lithology_textures(CallContext&, const google::protobuf::Empty&,
                                      ReplyStream<pb::ClassificationEntry>&) const override {
    return slot("get_lithology_textures");
  }
  dispatch::Status get_stratigraphy_data(CallContext&, const pb::GetStratigraphyDataRequest&,
                                     ReplyStream<pb::ClassificationEntry>&) const override {
    return slot("get_stratigraphy_data");
  }
  dispatch::Status get_lithology_data(CallContext&, const pb::GetLithologyDataRequest&,
                                  ReplyStream<pb::ClassificationEntry>&) const override {
    return slot("get_lithology_data");
  }
  dispatch::Status export_las(CallContext&, const pb::ExportLasRequest&,
                          ReplyStream<pb::ExportLasResponse>&) const override {
    return slot("export_las");
  }
  dispatch::Status export_csv(CallContext&, const pb::ExportCsvRequest&,
                          ReplyStream<pb::ExportCsvResponse>&) const override {
    return slot("export_csv");
  }
  dispatch::Status export_all(CallContext&, const pb::ExportAllRequest&,
                          ReplyStream<pb::ExportAllResponse>&) const override {
    return slot("export_all");
  }
};

}  // namespace tvk::testing
