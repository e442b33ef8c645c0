#pragma once
// Entry point of the LAS reader: parse_las reads LAS 2.0 text and accepts only usable logs
// (version 2.0, the required well lines, an index curve, rows that fit the curves); the queries
// read a curve's column and a well line's number from an accepted document.

#include <optional>
#include <span>
#include <string_view>

#include "core/error.h"
#include "las_reader/las_error.h"
#include "las_reader/parsed_las.h"

namespace tvk::las {

// The document's views lie in `text`, which the caller keeps alive while it uses the document.
Result<ParsedLas, LasError> parse_las(std::string_view text);

struct CurveColumn {
  std::span<const DataRow> rows;  // the document's rows
  std::size_t column = 0;         // index of the curve in `curves` and of its value in each row
  double null = 0;                // the NULL well value; a sample equal to it is missing
};

// The first curve with that mnemonic (known names by name, custom ones byte for byte).
std::optional<CurveColumn> find_curve_values(const ParsedLas& las, const CurveMnemonic& mnemonic);

// The number of the first line with that mnemonic whose data is a header number.
std::optional<double> well_value_as_number(std::span<const WellLine> well, const WellMnemonic& mnemonic);

}  // namespace tvk::las
