#pragma once
// The 21 methods of tvk_borehole.BoreholeService, in the order of the protocol definition: the one
// list from which the method table, the handler interface and the dispatch's invokers are made.
//
// X(Name, operation, Kind, Request, Reply, span, request_event): Kind is Unary or ServerStreaming;
// Reply is the reply message of a unary method, the stream item of a streaming one. `span` and
// `request_event` are the method's prologue, which the service applies before each operation (""
// where a method has none): the handler's span (INFO) by that name, entered while the operation
// runs, then the DEBUG event "{request_event}({debug text of the request})".
// GetLithologyTextures has no span of the prologue: its handler opens one around the opening of
// its texture stream only, as its items go out after the operation has returned.
// Expanding it needs "tvk_borehole.pb.h" and <google/protobuf/empty.pb.h>.

#define TVK_BOREHOLE_METHODS(X)                                                                                        \
  X(ListSupportedLanguages, list_supported_languages, Unary, ::google::protobuf::Empty,                                \
    ::tvk_borehole::ListSupportedLanguagesResponse, "list_supported_languages", "")                                    \
  X(GetBoreholeCount, get_borehole_count, Unary, ::tvk_borehole::GetBoreholeCountRequest,                              \
    ::tvk_borehole::GetBoreholeCountResponse, "get_borehole_count", "")                                                \
  X(ListBoreholes, list_boreholes, ServerStreaming, ::tvk_borehole::ListBoreholesRequest, ::tvk_borehole::Borehole,    \
    "list_boreholes", "list_boreholes")                                                                                \
  X(ListBoreholeTranslations, list_borehole_translations, ServerStreaming,                                             \
    ::tvk_borehole::ListBoreholeTranslationsRequest, ::tvk_borehole::BoreholeTranslation,                              \
    "list_borehole_translations", "")                                                                                  \
  X(GetBoreholeMetadata, get_borehole_metadata, ServerStreaming, ::tvk_borehole::GetBoreholeMetadataRequest,           \
    ::tvk_borehole::BoreholeMetadata, "get_borehole_metadata", "")                                                     \
  X(ListLayers, list_layers, ServerStreaming, ::tvk_borehole::ListLayersRequest, ::tvk_borehole::Layer, "list_layers", \
    "list_layers")                                                                                                     \
  X(ListLayerTranslations, list_layer_translations, ServerStreaming, ::tvk_borehole::ListLayerTranslationsRequest,     \
    ::tvk_borehole::LayerTranslation, "list_layer_translations", "")                                                   \
  X(ListLayersWithPath, list_layers_with_path, ServerStreaming, ::tvk_borehole::ListLayersWithPathRequest,             \
    ::tvk_borehole::LayerWithPath, "list_layers_with_path", "list_layers_with_path")                                   \
  X(ListBoreholesOnLineString, list_boreholes_on_line_string, ServerStreaming,                                         \
    ::tvk_borehole::ListBoreholesOnLineStringRequest, ::tvk_borehole::ListBoreholesOnLineStringResponse,               \
    "list_boreholes_on_line_string", "list_boreholes_on_line_string")                                                  \
  X(ListBoreholesByFilter, list_boreholes_by_filter, ServerStreaming, ::tvk_borehole::ListBoreholesByFilterRequest,    \
    ::tvk_borehole::ListBoreholesByFilterResponse, "", "list_boreholes_by_filter")                                     \
  X(ListBoreholesWithLayers, list_boreholes_with_layers, ServerStreaming,                                              \
    ::tvk_borehole::ListBoreholesWithLayersRequest, ::tvk_borehole::ListBoreholesWithLayersResponse,                   \
    "list_boreholes_with_layers", "list_boreholes_with_layers")                                                        \
  X(ListBoreholesWithLayersWithPath, list_boreholes_with_layers_with_path, ServerStreaming,                            \
    ::tvk_borehole::ListBoreholesWithLayersWithPathRequest, ::tvk_borehole::ListBoreholesWithLayersWithPathResponse,   \
    "list_boreholes_with_layers_with_path", "list_boreholes_with_layers_with_paths")                                   \
  X(ListLogsForBoreholes, list_logs_for_boreholes, ServerStreaming, ::tvk_borehole::ListLogsForBoreholesRequest,       \
    ::tvk_borehole::BoreholeLogList, "list_logs_for_boreholes", "")                                                    \
  X(GetLogValuesForBoreholes, get_log_values_for_boreholes, ServerStreaming,                                           \
    ::tvk_borehole::GetLogValuesForBoreholesRequest, ::tvk_borehole::BoreholeLogValues, "", "")                        \
  X(GetLogOverview, get_log_overview, ServerStreaming, ::google::protobuf::Empty, ::tvk_borehole::LogOverview,         \
    "get_log_overview", "")                                                                                            \
  X(GetLithologyTextures, get_lithology_textures, ServerStreaming, ::google::protobuf::Empty,                          \
    ::tvk_borehole::ClassificationEntry, "", "")                                                                       \
  X(GetStratigraphyData, get_stratigraphy_data, ServerStreaming, ::tvk_borehole::GetStratigraphyDataRequest,           \
    ::tvk_borehole::ClassificationEntry, "get_stratigraphy_data", "")                                                  \
  X(GetLithologyData, get_lithology_data, ServerStreaming, ::tvk_borehole::GetLithologyDataRequest,                    \
    ::tvk_borehole::ClassificationEntry, "get_lithology_data", "")                                                     \
  X(ExportLas, export_las, ServerStreaming, ::tvk_borehole::ExportLasRequest, ::tvk_borehole::ExportLasResponse,       \
    "export_las", "")                                                                                                  \
  X(ExportCsv, export_csv, ServerStreaming, ::tvk_borehole::ExportCsvRequest, ::tvk_borehole::ExportCsvResponse,       \
    "export_csv", "")                                                                                                  \
  X(ExportAll, export_all, ServerStreaming, ::tvk_borehole::ExportAllRequest, ::tvk_borehole::ExportAllResponse,       \
    "export_all", "")

// The type of an operation's third argument.
#define TVK_REPLY_Unary(Reply) Reply
#define TVK_REPLY_ServerStreaming(Reply) ::tvk::dispatch::ReplyStream<Reply>
#define TVK_REPLY(Kind, Reply) TVK_REPLY_##Kind(Reply)
