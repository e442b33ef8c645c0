/*
 * Builds the method table and an index by path length at compile time, then answers lookups from
 * them without allocating. A lookup cuts the query, uses the remaining length to choose a bucket
 * and compares the path with the few entries there. Descriptors are found by table position, so
 * the list must keep the order of the protocol definition.
 */
#include "server/dispatch/method_table.h"

#include <google/protobuf/descriptor.h>

#include "tvk_borehole.pb.h"

namespace tvk::dispatch {

namespace {

// Prefix of 30 characters plus "ExportLas" (9). A shorter method name would still compile but
// never be found until this is lowered; a name beyond longest_path fails in make_buckets at
// compile time.
constexpr std::size_t shortest_path = 39;
constexpr std::size_t longest_path = 61;

constexpr std::array<Method, method_count> make_table() {
  std::array<Method, method_count> t{{
#define TVK_METHOD(Name, operation, Kind, Request, Reply, span, request_event) \
  Method{0, #Name, TVK_SERVICE_PATH_PREFIX #Name, MethodKind::Kind, Prologue{span, request_event}},
      TVK_BOREHOLE_METHODS(TVK_METHOD)
#undef TVK_METHOD
  }};
  for (std::size_t i = 0; i < t.size(); ++i) t[i].index = i;
  return t;
}

constexpr std::array<Method, method_count> table = make_table();

// Per path length, the methods of that length in table order (at most three share a length).
struct LengthBucket {
  // Length 39 fills all three slots: ExportLas, ExportCsv and ExportAll. A fourth would stop the
  // build, as the write past the end happens in constant evaluation.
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
  // Without a '?' find gives npos and substr keeps the whole path. The result points into the
  // caller's characters.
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

}  // namespace tvk::dispatch
