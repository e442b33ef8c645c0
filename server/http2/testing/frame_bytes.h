#pragma once
// HTTP/2 frames as a client writes and reads them, for tests and benchmarks that choose what the
// server reads in one input, send what no client library would, or look at each frame it sends.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tvk::http2::testing {

// What a client sends first on every connection, before its SETTINGS.
inline constexpr std::string_view client_preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// The frame types, flags and settings that tests write by hand (RFC 9113 §6).
inline constexpr std::uint8_t kData = 0, kHeaders = 1, kRstStream = 3, kSettings = 4, kPing = 6, kGoaway = 7,
                              kWindowUpdate = 8;
inline constexpr std::uint8_t kEndStream = 0x1, kAck = 0x1, kEndHeaders = 0x4;
inline constexpr std::uint16_t kSettingsInitialWindowSize = 4;

// The 9-byte frame header (length, type, flags, stream id), then the payload.
inline std::string h2_frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, std::string_view payload) {
  const auto byte = [](std::uint32_t v) { return static_cast<char>(v & 0xff); };
  const auto n = static_cast<std::uint32_t>(payload.size());
  std::string frame{byte(n >> 16),      byte(n >> 8),       byte(n),           byte(type),  byte(flags),
                    byte(stream >> 24), byte(stream >> 16), byte(stream >> 8), byte(stream)};
  return frame.append(payload);
}

// One frame read from the bytes that came; its payload points into them.
struct Frame {
  std::uint8_t type = 0;
  std::uint8_t flags = 0;
  std::uint32_t stream = 0;  // without the reserved bit
  std::string_view payload;

  // The big-endian 32-bit word of the payload at `at` (an error code, a window increment, a
  // GOAWAY's last stream), 0 where the payload is too short for it.
  std::uint32_t word(std::size_t at) const {
    if (payload.size() < at + 4) return 0;
    std::uint32_t w = 0;
    for (std::size_t i = at; i < at + 4; ++i) w = w << 8 | static_cast<std::uint8_t>(payload[i]);
    return w;
  }
};

// The frame at the start of `bytes` when it has come whole, and `bytes` then begins after it;
// nothing, and `bytes` unchanged, while it has not.
inline std::optional<Frame> take_frame(std::string_view& bytes) {
  constexpr std::size_t header = 9;
  if (bytes.size() < header) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i])); };
  const std::size_t length = byte(0) << 16 | byte(1) << 8 | byte(2);
  if (bytes.size() < header + length) return std::nullopt;
  Frame frame;
  frame.type = static_cast<std::uint8_t>(byte(3));
  frame.flags = static_cast<std::uint8_t>(byte(4));
  frame.stream = (byte(5) & 0x7f) << 24 | byte(6) << 16 | byte(7) << 8 | byte(8);
  frame.payload = bytes.substr(header, length);
  bytes.remove_prefix(header + length);
  return frame;
}

}  // namespace tvk::http2::testing
