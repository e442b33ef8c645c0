#pragma once
// The LAS 2.0 grammar: one pass over the text that builds a ParsedLas of views into it, or stops at
// the first construct it refuses. Only parse_las (las_reader.h) calls it.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/error.h"
#include "las_reader/number.h"
#include "las_reader/parsed_las.h"

namespace tvk::las {

struct GrammarFailure {
  std::string_view label;                       // fixed text naming the construct that failed
  std::uint64_t start = 0;                      // byte offset where that construct begins
  std::uint64_t length = 0;                     // bytes from `start` to where it failed
  std::optional<FloatErrorReason> float_error;  // set when a recognised number did not convert

  friend bool operator==(const GrammarFailure&, const GrammarFailure&) = default;
};

Result<ParsedLas, GrammarFailure> parse_las_grammar(std::string_view text);

}  // namespace tvk::las
