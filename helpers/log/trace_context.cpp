/*
 * Checks the two trace headers character by character and turns them into ids, flags and members,
 * and ids back into hex text. Both parsers cut the value with split and return nothing when a
 * check fails, so a caller gets a whole result or none. They work apart: parse_traceparent leaves
 * trace_state empty, as it never sees the other header. The parts are views into the caller's
 * text; what is returned is copied out of it.
 */
#include "helpers/log/trace_context.h"

#include <algorithm>

namespace tvk::log {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // upper case is refused: the standard asks for lower-case hex
}

template <std::size_t N>
bool parse_hex(std::string_view text, std::array<std::uint8_t, N>& out) {
  // The loop indexes without a bounds check, so the length must match first: a 16-byte id needs 32
  // digits. After a later failure out may be partly written.
  if (text.size() != 2 * N) return false;
  for (std::size_t i = 0; i < N; ++i) {
    int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return true;
}

template <std::size_t N>
bool all_zero(const std::array<std::uint8_t, N>& a) {
  return std::all_of(a.begin(), a.end(), [](std::uint8_t b) { return b == 0; });
}

template <std::size_t N>
std::string hex(const std::array<std::uint8_t, N>& a) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(2 * N);
  for (auto b : a) {
    s.push_back(digits[b >> 4]);
    s.push_back(digits[b & 15]);
  }
  return s;
}

// Empty parts are kept: "a=1,,b=2" gives three, and an empty text gives one empty part.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto pos = text.find(sep, start);
    parts.push_back(text.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return parts;
}

bool is_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '*' || c == '/';
}

// key = simple-key / tenant-id "@" system-id (lower-case letters, digits and _-*/).
bool valid_key(std::string_view key) {
  auto at = key.find('@');
  auto part_ok = [](std::string_view p, std::size_t max) {
    return !p.empty() && p.size() <= max && std::all_of(p.begin(), p.end(), is_key_char);
  };
  if (at == std::string_view::npos) return part_ok(key, 256) && key[0] >= 'a' && key[0] <= 'z';
  // Only the first @ divides; a second one falls into the system part, where is_key_char refuses
  // it.
  return part_ok(key.substr(0, at), 241) && part_ok(key.substr(at + 1), 14);
}

bool valid_value(std::string_view value) {
  if (value.empty() || value.size() > 256 || value.back() == ' ') return false;
  // A byte from 0x80 up fails whether char is signed (negative, below 0x20) or not (above 0x7e).
  return std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c <= 0x7e && c != ',' && c != '='; });
}

}  // namespace

std::optional<TraceContext> parse_traceparent(std::string_view value) {
  auto parts = split(value, '-');
  if (parts.size() < 4) return std::nullopt;
  const auto version = parts[0];
  std::array<std::uint8_t, 1> v{};
  if (!parse_hex(version, v) || v[0] == 0xff) return std::nullopt;
  // Version 00 has exactly four parts; later versions may append more.
  if (v[0] == 0 && parts.size() != 4) return std::nullopt;
  TraceContext ctx;
  if (!parse_hex(parts[1], ctx.trace_id) || !parse_hex(parts[2], ctx.span_id)) return std::nullopt;
  std::array<std::uint8_t, 1> flags{};
  if (!parse_hex(parts[3], flags)) return std::nullopt;
  if (v[0] == 0 && flags[0] > 2) return std::nullopt;
  if (all_zero(ctx.trace_id) || all_zero(ctx.span_id)) return std::nullopt;
  ctx.flags = flags[0] & 1;
  return ctx;
}

std::optional<std::vector<std::pair<std::string, std::string>>> parse_tracestate(std::string_view value) {
  std::vector<std::pair<std::string, std::string>> members;
  // split would give one empty part here, which has no = and would be refused; an empty header is
  // an empty list instead.
  if (value.empty()) return members;
  for (auto member : split(value, ',')) {
    auto eq = member.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    // The first = divides, so "a=b=c" gets the value "b=c", which valid_value refuses.
    auto key = member.substr(0, eq), val = member.substr(eq + 1);
    if (!valid_key(key) || !valid_value(val)) return std::nullopt;
    members.emplace_back(std::string(key), std::string(val));
  }
  if (members.size() > 32) return std::nullopt;
  return members;
}

std::string to_hex(const TraceId& id) { return hex(id); }
std::string to_hex(const SpanId& id) { return hex(id); }

}  // namespace tvk::log
