#pragma once
// What the row decoders know of the binary results: the type OIDs of the columns they read, and
// how a value's bytes (network order) become a number.

#include <libpq-fe.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tvk::db {

inline constexpr Oid oid_bytea = 17, oid_int8 = 20, oid_int4 = 23, oid_text = 25, oid_float8 = 701, oid_varchar = 1043,
                     oid_jsonb = 3802;

// The bytes as one big-endian integer.
inline std::uint64_t big_endian(std::string_view b) {
  std::uint64_t v = 0;
  for (unsigned char c : b) v = (v << 8) | c;
  return v;
}

// A float8 value of exactly 8 bytes.
inline double float8_of(const char* bytes) {
  std::uint64_t bits;
  std::memcpy(&bits, bytes, sizeof bits);
  if constexpr (std::endian::native == std::endian::little) bits = __builtin_bswap64(bits);
  return std::bit_cast<double>(bits);
}

}  // namespace tvk::db
