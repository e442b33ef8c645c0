#pragma once
// The reader's error: the whole text that was read, the byte span of the offending part, a fixed
// message and a kind. It owns its copy of the text and outlives the caller's.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "las_reader/number.h"

namespace tvk::las {

struct ByteSpan {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;

  friend bool operator==(const ByteSpan&, const ByteSpan&) = default;
};

// "{ offset: 3, length: 2 }", as in the error's text form.
std::string to_string(const ByteSpan& span);

struct LasErrorKind {
  enum class Case { ParseFloatError, Context, Other, VerificationError };
  Case kind = Case::Other;
  FloatErrorReason float_error = FloatErrorReason::Invalid;  // ParseFloatError only
  std::string context;                                       // Context only

  static LasErrorKind parse_float_error(FloatErrorReason r) { return {Case::ParseFloatError, r, {}}; }
  static LasErrorKind other() { return {Case::Other, {}, {}}; }
  static LasErrorKind verification_error() { return {Case::VerificationError, {}, {}}; }

  friend bool operator==(const LasErrorKind&, const LasErrorKind&) = default;
};

struct LasError {
  std::string input;
  ByteSpan span;
  std::optional<std::string> label;
  LasErrorKind kind;

  // The text the span covers, clamped to `input` and widened to whole characters.
  std::string_view span_text() const;
};

// One line naming the type and its four fields, e.g.
// LasError { input: "~V\n", span: { offset: 0, length: 1 }, label: Some("..."), kind: Other }
// Of the input it shows at most the first kShownInputBytes (whole characters) and then "…":
// the text goes into statuses and log events, where a whole file would not fit.
std::string to_string(const LasError& error);
inline constexpr std::size_t kShownInputBytes = 2048;

}  // namespace tvk::las
