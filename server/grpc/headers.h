#pragma once
// Header values of the gRPC over HTTP/2 protocol: the client's `grpc-timeout`, the percent-encoded
// `grpc-message`, and binary ("-bin") metadata values.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tvk::rpc {

// "{digits}{unit}": visible ASCII, at most 8 decimal digits (one leading "+" tolerated), then one
// of H, M, S, m, u, n. Nothing when the value cannot be read. Longer values read as
// max_grpc_timeout, so that now() plus the result never overflows.
inline constexpr std::chrono::hours max_grpc_timeout{100 * 24 * 365};  // about a century
std::optional<std::chrono::nanoseconds> parse_grpc_timeout(std::string_view value);

// Every byte outside the visible ASCII range and blank (0x20 to 0x7E), and "%" itself, as "%XX".
std::string percent_encode(std::string_view text);
// The reverse; a "%" not followed by two hexadecimal digits stays as it is.
std::string percent_decode(std::string_view text);

// Base64 with or without padding, as gRPC sends "-bin" values. Nothing when it is not base64.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace tvk::rpc
