#pragma once
// The 21 methods of tvk_borehole.BoreholeService, in the order of the protocol definition: the one
// list from which the method table, the handler interface and the dispatch's invokers are made.
//
// X(Name, operation, Kind, Request, Reply): Kind is Unary or ServerStreaming; Reply is the reply
// message of a unary method, the stream item of a streaming one. Expanding it needs
// "tvk_borehole.pb.h" and <google/protobuf/empty.pb.h>.

#define TVK_BOREHOLE_METHODS(X)                                                                                      \
  X(ListSupportedLanguages, list_supported_languages, Unary, ::google::protobuf::Empty,                              \
    ::tvk_borehole::ListSupportedLanguagesResponse)                                                                  \
  X(GetBoreholeCount, get_borehole_count, Unary, ::tvk_borehole::GetBoreholeCountRequest,                            \
    ::tvk_borehole::GetBoreholeCountResponse)                                                                        \
  X(ListBoreholes, list_boreholes, ServerStreaming, ::tvk_borehole::ListBoreholesRequest, ::tvk_borehole::Borehole)  \
  X(ListBoreholeTranslations, list_borehole_translations, ServerStreaming,                                           \
    ::tvk_borehole::ListBoreholeTranslationsRequest, ::tvk_borehole::BoreholeTranslation)                            \
  X(GetBoreholeMetadata, get_borehole_metadata, ServerStreaming, ::tvk_borehole::GetBoreholeMetadataRequest,         \
    ::tvk_borehole::BoreholeMetadata)                                                                                \
  X(ListLayers, list_layers, ServerStreaming, ::tvk_borehole::ListLayersRequest, ::tvk_borehole::Layer)              \
  X(ListLayerTranslations, list_layer_translations, ServerStreaming, ::tvk_borehole::ListLayerTranslationsRequest,   \
    ::tvk_borehole::LayerTranslation)                                                                                \
  X(ListLayersWithPath, list_layers_with_path, ServerStreaming, ::tvk_borehole::ListLayersWithPathRequest,           \
    ::tvk_borehole::LayerWithPath)                                                                                   \
  X(ListBoreholesOnLineString, list_boreholes_on_line_string, ServerStreaming,                                       \
    ::tvk_borehole::ListBoreholesOnLineStringRequest, ::tvk_borehole::ListBoreholesOnLineStringResponse)             \
  X(ListBoreholesByFilter, list_boreholes_by_filter, ServerStreaming, ::tvk_borehole::ListBoreholesByFilterRequest,  \
    ::tvk_borehole::ListBoreholesByFilterResponse)                                                                   \
  X(ListBoreholesWithLayers, list_boreholes_with_layers, ServerStreaming,                                            \
    ::tvk_borehole::ListBoreholesWithLayersRequest, ::tvk_borehole::ListBoreholesWithLayersResponse)                 \
  X(ListBoreholesWithLayersWithPath, list_boreholes_with_layers_with_path, ServerStreaming,                          \
    ::tvk_borehole::ListBoreholesWithLayersWithPathRequest, ::tvk_borehole::ListBoreholesWithLayersWithPathResponse) \
  X(ListLogsForBoreholes, list_logs_for_boreholes, ServerStreaming, ::tvk_borehole::ListLogsForBoreholesRequest,     \
    ::tvk_borehole::BoreholeLogList)                                                                                 \
  X(GetLogValuesForBoreholes, get_log_values_for_boreholes, ServerStreaming,                                         \
    ::tvk_borehole::GetLogValuesForBoreholesRequest, ::tvk_borehole::BoreholeLogValues)                              \
  X(GetLogOverview, get_log_overview, ServerStreaming, ::google::protobuf::Empty, ::tvk_borehole::LogOverview)       \
  X(GetLithologyTextures, get_lithology_textures, ServerStreaming, ::google::protobuf::Empty,                        \
    ::tvk_borehole::ClassificationEntry)                                                                             \
  X(GetStratigraphyData, get_stratigraphy_data, ServerStreaming, ::tvk_borehole::GetStratigraphyDataRequest,         \
    ::tvk_borehole::ClassificationEntry)                                                                             \
  X(GetLithologyData, get_lithology_data, ServerStreaming, ::tvk_borehole::GetLithologyDataRequest,                  \
    ::tvk_borehole::ClassificationEntry)                                                                             \
  X(ExportLas, export_las, ServerStreaming, ::tvk_borehole::ExportLasRequest, ::tvk_borehole::ExportLasResponse)     \
  X(ExportCsv, export_csv, ServerStreaming, ::tvk_borehole::ExportCsvRequest, ::tvk_borehole::ExportCsvResponse)     \
  X(ExportAll, export_all, ServerStreaming, ::tvk_borehole::ExportAllRequest, ::tvk_borehole::ExportAllResponse)

// The type of an operation's third argument.
#define TVK_REPLY_Unary(Reply) Reply
#define TVK_REPLY_ServerStreaming(Reply) ::tvk::dispatch::ReplyStream<Reply>
#define TVK_REPLY(Kind, Reply) TVK_REPLY_##Kind(Reply)
