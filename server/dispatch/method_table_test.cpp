/*
 * Checks the compile-time method table against the descriptors generated from the protocol
 * definition, which is what catches a list entry that is missing, misplaced or of the wrong kind.
 * Further tests cover lookup by path and the agreement of request types between the list and the
 * descriptors.
 */
#include "server/dispatch/method_table.h"

#include <string>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/empty.pb.h>
#include <gtest/gtest.h>

#include "tvk_borehole.pb.h"

namespace tvk::dispatch {
namespace {

TEST(MethodTable, FollowsTheServiceDefinition) {
  const auto* service = tvk_borehole::Borehole::descriptor()->file()->FindServiceByName("BoreholeService");
  ASSERT_NE(service, nullptr);
  // Comes before the loop because service->method needs an index below the service's own count.
  ASSERT_EQ(service->method_count(), static_cast<int>(method_count));
  for (const Method& m : methods()) {
    const auto* d = service->method(static_cast<int>(m.index));
    EXPECT_EQ(d->name(), m.name);
    EXPECT_EQ(std::string(service_path_prefix) + d->name(), m.path);
    EXPECT_EQ(d->server_streaming(), m.kind == MethodKind::ServerStreaming) << m.name;
    EXPECT_FALSE(d->client_streaming());
    // Compares addresses: lookup must return the table's own entry. This also fails if a path
    // falls outside the length bounds of find_method.
    EXPECT_EQ(find_method(m.path), &m);
  }
}

TEST(MethodTable, SelectsByTheWholePathWithoutQuery) {
  struct Case {
    std::string path;
    const char* method;  // null: names no method
  };
  // The misses end at different steps. "ExportAlx" has length 39 and is compared with all three
  // entries of that bucket; "listboreholes" reaches the bucket of ListBoreholes and differs only
  // in case; the bare prefix (30) and the 200 characters fail the length bounds.
  const Case cases[] = {
      {"/tvk_borehole.BoreholeService/ListBoreholes", "ListBoreholes"},
      {"/tvk_borehole.BoreholeService/ListBoreholes?srs=x", "ListBoreholes"},
      {"/tvk_borehole.BoreholeService/ListBoreholes?", "ListBoreholes"},
      {"/tvk_borehole.BoreholeService/listboreholes", nullptr},
      {"/tvk_borehole.BoreholeService/ListBoreholes/", nullptr},
      {"/tvk_borehole.BoreholeService/ListBoreholesX", nullptr},
      {"/tvk_borehole.BoreholeService/ExportAll", "ExportAll"},
      {"/tvk_borehole.BoreholeService/ExportAlx", nullptr},
      {"/other.Service/ListBoreholes", nullptr},
      {"/tvk_borehole.BoreholeService/", nullptr},
      {"", nullptr},
      {"?", nullptr},
      {std::string(200, 'x'), nullptr},
  };
  for (const auto& c : cases) {
    const Method* m = find_method(c.path);
    if (c.method == nullptr) {
      EXPECT_EQ(m, nullptr) << c.path;
    } else {
      ASSERT_NE(m, nullptr) << c.path;
      EXPECT_EQ(m->name, c.method);
    }
  }
  EXPECT_EQ(path_without_query(""), "/");
  EXPECT_EQ(path_without_query("?a"), "/");
}

// The dispatch decodes a method's request into a message of request_descriptor's type, and its
// invoker reads it as the type the method list names: they must be one and the same.
TEST(MethodTable, KnowsTheRequestMessageOfEachMethod) {
  struct Case {
    const char* path;
    const google::protobuf::Descriptor* request;
  };
  // Built from the list's Request column, the same types the invokers cast to, so a new method is
  // covered without an edit here.
  const Case cases[] = {
#define TVK_REQUEST_CASE(Name, operation, Kind, Request, ...) {TVK_SERVICE_PATH_PREFIX #Name, Request::descriptor()},
      TVK_BOREHOLE_METHODS(TVK_REQUEST_CASE)
#undef TVK_REQUEST_CASE
  };
  for (const Case& c : cases) {
    const Method* m = find_method(c.path);
    ASSERT_NE(m, nullptr) << c.path;
    // Pointer equality is enough, since both sides come from the generated descriptors, where each
    // message type has one descriptor.
    EXPECT_EQ(request_descriptor(*m), c.request) << c.path << ": " << request_descriptor(*m)->full_name();
  }
  const Method* overview = find_method("/tvk_borehole.BoreholeService/GetLogOverview");
  ASSERT_NE(overview, nullptr);
  EXPECT_EQ(request_descriptor(*overview)->full_name(), "google.protobuf.Empty");
}

}  // namespace
}  // namespace tvk::dispatch
