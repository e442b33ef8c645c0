#include "server/dispatch/borehole_service.h"

namespace tvk::dispatch {

namespace {
dispatch::Status not_implemented() {
  return dispatch::Status(dispatch::StatusCode::UNIMPLEMENTED, "Not yet implemented");
}
}  // namespace

dispatch::Status BoreholeService::list_supported_languages(CallContext&, const google::protobuf::Empty&,
                                                       pb::ListSupportedLanguagesResponse&) const {
  return not_implemented();
}
dispatch::Status BoreholeService::get_borehole_count(CallContext&, const pb::GetBoreholeCountRequest&,
                                                 pb::GetBoreholeCountResponse&) const {
  return not_implemented();
}
dispatch::Status BoreholeService::list_boreholes(CallContext&, const pb::ListBoreholesRequest&,
                                             ReplyStream<pb::Borehole>&) const {
  return not_implemented();
}
dispatch::Status BoreholeService::list_borehole_translations(CallContext&,
                                                         const pb::ListBoreholeTranslationsRequest&,
                                                         ReplyStream<pb::BoreholeTranslation>&) const {
  return not_implemented();
}
dispatch::Status BoreholeService::get_borehole_metadata(CallContext&, const pb::GetBoreholeMetadataRequest&,
                                                    ReplyStream<pb::BoreholeMetadata>&) const {
  return not_implemented();
}
dispatch::Status BoreholeService::list_layers(CallContext&, const pb::ListLayersRequest&,
                                          ReplyStream<pb::Layer>&) const {
  return not_implemented();
}
dispatch::Status BoreholeService::list_layer_translations(CallContext&, const pb::ListLayerTranslationsRequest&,
                                                      ReplyStream<pb::LayerTranslation>&) const {
  return not_implemented();
}
dispatch::Status BoreholeService::list_layers_with_path(CallContext&, const pb::ListLayersWithPathRequest&,
                                                    ReplyStream<pb::LayerWithPath>&) const {
  return not_implemented();
}
dispatch::Status BoreholeService::list_boreholes_on_line_string(
    CallContext&, const pb::ListBoreholesOnLineStringRequest&,
    ReplyStream<pb::ListBoreholesOnLineStringResponse>&) const {
  return not_implemented();
}
dispatch::Status BoreholeService::list_boreholes_by_filter(
    CallContext&, const pb::ListBoreholesByFilterRequest&,
    ReplyStream<pb::ListBoreholesByFilterResponse>&) const {
  return not_implemented();
}
dispatch::Status BoreholeService::list_boreholes_with_layers(
    CallContext&, const pb::ListBoreholesWithLayersRequest&,
    ReplyStream<pb::ListBoreholesWithLayersResponse>&) const {
  return not_implemented();
}
dispatch::Status BoreholeService::list_boreholes_with_layers_with_path(
    CallContext&, const pb::ListBoreholesWithLayersWithPathRequest&,
    ReplyStream<pb::ListBoreholesWithLayersWithPathResponse>&) const {
  return not_implemented();
}
dispatch::Status BoreholeService::list_logs_for_boreholes(CallContext&, const pb::ListLogsForBoreholesRequest&,
                                                      ReplyStream<pb::BoreholeLogList>&) const {
  return not_implemented();
}
dispatch::Status BoreholeService::get_log_values_for_boreholes(CallContext&,
                                                           const pb::GetLogValuesForBoreholesRequest&,
                                                           ReplyStream<pb::BoreholeLogValues>&) const {
  return not_implemented();
}
dispatch::Status BoreholeService::get_log_overview(CallContext&, const google::protobuf::Empty&,
                                               ReplyStream<pb::LogOverview>&) const {
  return not_implemented();
}
dispatch::Status BoreholeService::get_lithology_textures(CallContext&, const google::protobuf::Empty&,
                                                     ReplyStream<pb::ClassificationEntry>&) const {
  return not_implemented();
}
dispatch::Status BoreholeService::get_stratigraphy_data(CallContext&, const pb::GetStratigraphyDataRequest&,
                                                    ReplyStream<pb::ClassificationEntry>&) const {
  return not_implemented();
}
dispatch::Status BoreholeService::get_lithology_data(CallContext&, const pb::GetLithologyDataRequest&,
                                                 ReplyStream<pb::ClassificationEntry>&) const {
  return not_implemented();
}
dispatch::Status BoreholeService::export_las(CallContext&, const pb::ExportLasRequest&,
                                         ReplyStream<pb::ExportLasResponse>&) const {
  return not_implemented();
}
dispatch::Status BoreholeService::export_csv(CallContext&, const pb::ExportCsvRequest&,
                                         ReplyStream<pb::ExportCsvResponse>&) const {
  return not_implemented();
}
dispatch::Status BoreholeService::export_all(CallContext&, const pb::ExportAllRequest&,
                                         ReplyStream<pb::ExportAllResponse>&) const {
  return not_implemented();
}

}  // namespace tvk::dispatch
