/*
 * Makes random trace and span ids, reads them from hex and tests them for validity, with one
 * template per job serving both the 16-byte and the 8-byte id.
 */
#include "helpers/telemetry/ids.h"

#include "helpers/telemetry/hex.h"

#include <random>

namespace tvk::telemetry {

namespace {

// One generator per thread, seeded at the thread's first use, so drawing needs no lock.
std::mt19937_64& generator() {
  thread_local std::mt19937_64 gen = [] {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
    return std::mt19937_64(seq);
  }();
  return gen;
}

template <std::size_t N>
std::array<std::uint8_t, N> random_id() {
  std::array<std::uint8_t, N> id{};
  // Draws again in the rare case that all bytes are zero, since that id counts as invalid.
  do {
    for (std::size_t i = 0; i < N; i += 8) {
      std::uint64_t r = generator()();
      for (std::size_t j = 0; j < 8 && i + j < N; ++j) id[i + j] = static_cast<std::uint8_t>(r >> (8 * j));
    }
  } while (!is_valid(id));
  return id;
}

template <std::size_t N>
bool parse(std::string_view text, std::array<std::uint8_t, N>& out) {
  // Exactly two digits per byte; `out` is written only after the whole text has parsed, so a
  // failure leaves it unchanged.
  if (text.size() != 2 * N) return false;
  std::array<std::uint8_t, N> id{};
  for (std::size_t i = 0; i < N; ++i) {
    int hi = hex_digit(text[2 * i]);
    int lo = hex_digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    // "a3" gives 10 << 4 | 3 = 163.
    id[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  out = id;
  return true;
}

template <std::size_t N>
bool valid(const std::array<std::uint8_t, N>& id) {
  for (auto b : id)
    if (b != 0) return true;
  return false;
}

}  // namespace

bool parse_hex(std::string_view text, TraceId& out) { return parse(text, out); }
bool parse_hex(std::string_view text, SpanId& out) { return parse(text, out); }
bool is_valid(const TraceId& id) { return valid(id); }
bool is_valid(const SpanId& id) { return valid(id); }

TraceId new_trace_id() { return random_id<16>(); }
SpanId new_span_id() { return random_id<8>(); }

}  // namespace tvk::telemetry
