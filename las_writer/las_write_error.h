#pragma once
// Errors of the LAS writer: the entry rule an entry broke, and every way writing a document fails.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.h"

namespace tvk::las {

enum class EntryField { Mnemonic, Unit, Data, Description };

std::string_view display_name(EntryField field) noexcept;  // "mnemonic", "unit", ...
std::string_view rule_text(EntryField field) noexcept;     // "may not contain spaces, dots or colons", ...
std::string_view debug_name(EntryField field) noexcept;    // "Mnemonic", "Unit", ...

// The first character of an entry that its field refuses.
struct EntryValidationError {
  struct NamedText {
    std::string name;  // "{field} in {mnemonic}", for diagnostics
    std::string text;  // the whole text of the field
  };
  struct Span {
    std::size_t offset = 0;  // byte offset within the field
    std::size_t length = 1;
  };

  EntryField field = EntryField::Mnemonic;
  NamedText value;
  char32_t found = 0;
  Span at;

  std::string message() const;
  std::string debug_string() const;
};

// A character between single quotes, controls escaped (\0 \t \r \n, others \u{1b}).
std::string quoted_char(char32_t c);

struct LasWriteError {
  struct Io {
    Error error;
  };
  struct InvalidEntry {
    EntryValidationError error;
  };
  struct NoCurves {};
  struct LineLengthMismatch {
    std::uint64_t header_indicated = 0;
    std::uint64_t line = 0;  // 0-based; shown counted from 1
    std::uint64_t line_length = 0;
  };
  struct IndexDataLengthMismatch {
    std::uint64_t index_count = 0;
    std::uint64_t data_line_count = 0;
  };
  struct MissingWellInformationEntry {
    std::string mnemonic;
  };
  struct InvalidIndexMnemonic {
    std::string mnemonic;
  };
  struct InvalidUnitForDepthIndex {
    std::string mnemonic;
    std::string found;
  };
  struct IndexCurveUnitMismatch {
    std::string mnemonic;
    std::string found;
    std::string in_curve;
  };
  struct NonNumericDataIn {
    std::string mnemonic;
  };
  struct RangeOrStepMismatch {
    std::string mnemonic;
    double provided = 0;
    double calculated = 0;
  };
  struct NonlinearIndexData {
    std::uint64_t line = 0;  // 0-based; shown counted from 1
    double expected = 0;
    double encountered = 0;
  };

  using Case = std::variant<Io, InvalidEntry, NoCurves, LineLengthMismatch, IndexDataLengthMismatch,
                            MissingWellInformationEntry, InvalidIndexMnemonic, InvalidUnitForDepthIndex,
                            IndexCurveUnitMismatch, NonNumericDataIn, RangeOrStepMismatch, NonlinearIndexData>;
  Case value;

  std::string message() const;
  // The case name and its fields, e.g. LineLengthMismatch { header_indicated: 3, line: 0, line_length: 2 }
  std::string debug_string() const;
  // The causes of the output error behind `Io`; empty for every other case.
  const std::vector<std::string>& causes() const;
};

}  // namespace tvk::las
