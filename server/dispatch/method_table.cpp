#include "server/dispatch/method_table.h"

#include <google/protobuf/descriptor.h>

#include "tvk_borehole.pb.h"

namespace tvk::dispatch {

namespace {

constexpr std::size_t shortest_path = 39;
constexpr std::size_t longest_path = 61;

#define TVK_METHOD(i, name, kind) \
  Method { i, name, "/tvk_borehole.BoreholeService/" name, MethodKind::kind }

constexpr std::array<Method, method_count> table{{
    TVK_METHOD(0, "ListSupportedLanguages", Unary),
    TVK_METHOD(1, "GetBoreholeCount", Unary),
    TVK_METHOD(2, "ListBoreholes", ServerStreaming),
    TVK_METHOD(3, "ListBoreholeTranslations", ServerStreaming),
    TVK_METHOD(4, "GetBoreholeMetadata", ServerStreaming),
    TVK_METHOD(5, "ListLayers", ServerStreaming),
    TVK_METHOD(6, "ListLayerTranslations", ServerStreaming),
    TVK_METHOD(7, "ListLayersWithPath", ServerStreaming),
    TVK_METHOD(8, "ListBoreholesOnLineString", ServerStreaming),
    TVK_METHOD(9, "ListBoreholesByFilter", ServerStreaming),
    TVK_METHOD(10, "ListBoreholesWithLayers", ServerStreaming),
    TVK_METHOD(11, "ListBoreholesWithLayersWithPath", ServerStreaming),
    TVK_METHOD(12, "ListLogsForBoreholes", ServerStreaming),
    TVK_METHOD(13, "GetLogValuesForBoreholes", ServerStreaming),
    TVK_METHOD(14, "GetLogOverview", ServerStreaming),
    TVK_METHOD(15, "GetLithologyTextures", ServerStreaming),
    TVK_METHOD(16, "GetStratigraphyData", ServerStreaming),
    TVK_METHOD(17, "GetLithologyData", ServerStreaming),
    TVK_METHOD(18, "ExportLas", ServerStreaming),
    TVK_METHOD(19, "ExportCsv", ServerStreaming),
    TVK_METHOD(20, "ExportAll", ServerStreaming),
}};

#undef TVK_METHOD

// Per path length, the methods of that length in table order (at most three share a length).
struct LengthBucket {
  std::array<const Method*, 3> methods{};
  std::size_t size = 0;
};

constexpr std::array<LengthBucket, longest_path + 1> make_buckets() {
  std::array<LengthBucket, longest_path + 1> buckets{};
  for (const Method& m : table) {
    auto& b = buckets[m.path.size()];
    b.methods[b.size++] = &m;
  }
  return buckets;
}

constexpr auto buckets = make_buckets();

const google::protobuf::MethodDescriptor& method_descriptor(const Method& method) {
  static const google::protobuf::ServiceDescriptor* service =
      tvk_borehole::Borehole::descriptor()->file()->FindServiceByName("BoreholeService");
  return *service->method(static_cast<int>(method.index));
}

}  // namespace

const std::array<Method, method_count>& methods() { return table; }

std::string_view path_without_query(std::string_view path) {
  path = path.substr(0, path.find('?'));
  return path.empty() ? std::string_view("/") : path;
}

const Method* find_method(std::string_view path) {
  path = path_without_query(path);
  if (path.size() < shortest_path || path.size() > longest_path) return nullptr;
  const LengthBucket& bucket = buckets[path.size()];
  for (std::size_t i = 0; i < bucket.size; ++i) {
    if (bucket.methods[i]->path == path) return bucket.methods[i];
  }
  return nullptr;
}

const google::protobuf::Descriptor* request_descriptor(const Method& method) {
  return method_descriptor(method).input_type();
}

const google::protobuf::Descriptor* reply_descriptor(const Method& method) {
  return method_descriptor(method).output_type();
}

}  // namespace tvk::dispatch
