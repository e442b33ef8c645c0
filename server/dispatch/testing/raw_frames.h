#pragma once
// A client's calls of the borehole service as HTTP/2 frames written by hand, for tests that choose
// what the server reads in one input, or send what no client library would.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <google/protobuf/message.h>

#include "server/dispatch/method_table.h"
#include "server/http2/testing/frame_bytes.h"

namespace tvk::dispatch::testing {

using http2::testing::h2_frame;
using http2::testing::kAck, http2::testing::kData, http2::testing::kEndHeaders, http2::testing::kEndStream,
    http2::testing::kGoaway, http2::testing::kHeaders, http2::testing::kPing, http2::testing::kRstStream,
    http2::testing::kSettings, http2::testing::kSettingsInitialWindowSize, http2::testing::kWindowUpdate;

// The HEADERS of a call of the borehole service's `method` (its fields literal, never indexed, no
// Huffman coding), without END_STREAM; `extra` are further fields, in their order. The content-type
// is gRPC's unless `extra` names one.
inline std::string call_headers(std::uint32_t stream, std::string_view method,
                                const std::vector<std::pair<std::string, std::string>>& extra = {}) {
  std::string block;
  const auto literal = [&](std::string_view name, std::string_view value) {
    block += '\0';
    block += static_cast<char>(name.size());
    block += name;
    block += static_cast<char>(value.size());
    block += value;
  };
  literal(":method", "POST");
  literal(":scheme", "https");
  literal(":authority", "localhost");
  literal(":path", std::string(service_path_prefix) + std::string(method));
  const bool typed = std::any_of(extra.begin(), extra.end(), [](const auto& h) { return h.first == "content-type"; });
  if (!typed) literal("content-type", "application/grpc");
  for (const auto& [name, value] : extra) literal(name, value);
  return h2_frame(kHeaders, kEndHeaders, stream, block);
}

// A call of the borehole service's `method` as HEADERS and one DATA frame that ends the request.
// `timeout` is the grpc-timeout, if any.
inline std::string call_frames(std::uint32_t stream, std::string_view method, const google::protobuf::Message& request,
                               const std::string& timeout = "") {
  std::vector<std::pair<std::string, std::string>> extra{{"te", "trailers"}};
  if (!timeout.empty()) extra.emplace_back("grpc-timeout", timeout);
  const std::string message = request.SerializeAsString();
  std::string data(4, '\0');
  data += static_cast<char>(message.size());  // the tests' requests are short
  return call_headers(stream, method, extra) + h2_frame(kData, kEndStream, stream, data + message);
}

// Lets the server send as much as it likes, on every stream and on the connection: SETTINGS with
// the largest initial window, and a WINDOW_UPDATE that opens the connection's as far as it goes.
inline std::string open_windows() {
  const std::string max_window("\x7f\xff\xff\xff", 4);
  const std::string initial_window{'\0', static_cast<char>(kSettingsInitialWindowSize)};
  return h2_frame(kSettings, 0, 0, initial_window + max_window) +
         h2_frame(kWindowUpdate, 0, 0, std::string("\x7f\xff\0\0", 4));
}

}  // namespace tvk::dispatch::testing
