#pragma once
// One HTTP/2 frame as a client writes it, for tests that choose what the server reads in one
// input, or send what no client library would.

#include <cstdint>
#include <string>
#include <string_view>

namespace tvk::http2::testing {

// The 9-byte frame header (length, type, flags, stream id), then the payload.
inline std::string h2_frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, std::string_view payload) {
  const auto byte = [](std::uint32_t v) { return static_cast<char>(v & 0xff); };
  const auto n = static_cast<std::uint32_t>(payload.size());
  std::string frame{byte(n >> 16),      byte(n >> 8),       byte(n),           byte(type),  byte(flags),
                    byte(stream >> 24), byte(stream >> 16), byte(stream >> 8), byte(stream)};
  return frame.append(payload);
}

}  // namespace tvk::http2::testing
