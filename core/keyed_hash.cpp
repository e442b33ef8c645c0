/*
 * Hashes text with SipHash-2-4: the four state words start from the key, each 8-byte block is
 * mixed in with two rounds, and a last block with the leftover bytes and the length is followed by
 * four closing rounds. keyed_hash runs this under one key, drawn on its first call and kept from
 * then on.
 */
#include "core/keyed_hash.h"

#include <bit>
#include <cstring>
#include <random>

namespace tvk {
namespace {

struct State {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
  void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    round();
    v0 ^= m;
  }
};

std::uint64_t little_endian(const char* p, std::size_t n) {
  std::uint64_t m = 0;
  for (std::size_t i = 0; i < n; ++i) m |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
  return m;
}

struct ProcessKey {
  std::uint64_t k0, k1;
  ProcessKey() {
    std::random_device device;
    auto draw = [&] { return (std::uint64_t{device()} << 32) ^ device(); };
    k0 = draw();
    k1 = draw();
  }
};

}  // namespace

std::uint64_t siphash(std::uint64_t k0, std::uint64_t k1, std::string_view text) {
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};
  const char* p = text.data();
  const std::size_t whole = text.size() / 8 * 8;
  for (std::size_t at = 0; at < whole; at += 8) {
    std::uint64_t m;
    std::memcpy(&m, p + at, 8);
    // Blocks are read as little-endian, so a big-endian machine gets the same hash.
    if constexpr (std::endian::native == std::endian::big) m = little_endian(p + at, 8);
    s.compress(m);
  }
  // The top byte holds the length modulo 256, below it up to seven leftover bytes: 15 bytes give
  // one whole block, then 0x0f above seven.
  s.compress((std::uint64_t{text.size()} << 56) | little_endian(p + whole, text.size() - whole));
  s.v2 ^= 0xff;
  for (int i = 0; i < 4; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t keyed_hash(std::string_view text) {
  static const ProcessKey key;
  return siphash(key.k0, key.k1, text);
}

}  // namespace tvk
