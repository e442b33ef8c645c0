#pragma once
// What the fuzz targets assert: a broken expectation aborts, and libFuzzer keeps the input.

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "helpers/log/utf8.h"

namespace tvk::fuzz {

inline void check(bool ok, std::string_view what, std::string_view detail = {}) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %.*s\n%.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// JSON reader faults are the system's own words, never the JSON library's (nor a fallback for a
// library fault not worded yet), and valid UTF-8: they travel as a gRPC status message. The
// received text may stand inside, so only the start is compared.
inline bool reads_as_own_wording(std::string_view message) {
  constexpr std::string_view own_starts[] = {"EOF while parsing ",
                                             "expected value",
                                             "expected `",
                                             "trailing comma",
                                             "trailing characters",
                                             "lone leading surrogate",
                                             "lone trailing surrogate",
                                             "invalid escape",
                                             "invalid number",
                                             "invalid UTF-8",
                                             "control character",
                                             "key must be a string",
                                             "number out of range",
                                             "recursion limit exceeded",
                                             "unknown variant `",
                                             "invalid type: ",
                                             "invalid value: ",
                                             "invalid length ",
                                             "duplicate field `",
                                             "missing field `",
                                             "empty jsonb value",
                                             "unsupported jsonb version number "};
  for (std::string_view start : own_starts) {
    if (message.starts_with(start)) return is_valid_utf8(message);
  }
  return false;
}

}  // namespace tvk::fuzz
