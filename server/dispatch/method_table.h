#pragma once
// The 21 methods of tvk_borehole.BoreholeService and the selection of a method by request path.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "server/dispatch/method_list.h"

namespace google::protobuf {
class Descriptor;
}

namespace tvk::dispatch {

enum class MethodKind { Unary, ServerStreaming };

// What runs before a method's operation (method_list.h): "" where the method has none.
struct Prologue {
  std::string_view span{};           // the handler's span, entered while the operation runs
  std::string_view request_event{};  // the DEBUG event "{request_event}({debug text of the request})"
};

struct Method {
  std::size_t index;      // position in the protocol definition, from 0
  std::string_view name;  // "ListBoreholes"
  std::string_view path;  // "/tvk_borehole.BoreholeService/ListBoreholes"
  MethodKind kind;
  Prologue prologue{};
};

// A literal, so that the method table joins it with each method's name at compile time.
#define TVK_SERVICE_PATH_PREFIX "/tvk_borehole.BoreholeService/"
inline constexpr std::string_view service_path_prefix = TVK_SERVICE_PATH_PREFIX;
#define TVK_COUNT_METHOD(...) +1
inline constexpr std::size_t method_count = 0 TVK_BOREHOLE_METHODS(TVK_COUNT_METHOD);
#undef TVK_COUNT_METHOD

// All methods, in the order of the protocol definition.
const std::array<Method, method_count>& methods();

// The path without its query part ("?..."); an empty path counts as "/".
std::string_view path_without_query(std::string_view path);

// The method named by `path` (its query part ignored): selected by length first, then by bytes,
// case-sensitively. Null when the path names no method.
const Method* find_method(std::string_view path);

// The request message type of a method.
const google::protobuf::Descriptor* request_descriptor(const Method& method);

}  // namespace tvk::dispatch
