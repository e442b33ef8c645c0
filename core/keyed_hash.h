#pragma once
// A hash of text under a secret key drawn when the process starts: a table keyed by a client's
// text cannot be flooded with keys chosen offline to collide, as it can with the standard
// library's hash, which is the same in every process.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tvk {

// SipHash-2-4 of the text under the key (k0, k1).
std::uint64_t siphash(std::uint64_t k0, std::uint64_t k1, std::string_view text);

// SipHash-2-4 under the process's key.
std::uint64_t keyed_hash(std::string_view text);

// For hash tables of strings and string views.
struct KeyedHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return keyed_hash(text); }
};

}  // namespace tvk
