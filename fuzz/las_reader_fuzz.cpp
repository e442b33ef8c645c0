// The LAS 2.0 reader, and the queries on an accepted document.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "las_reader/las_reader.h"

// Feeds arbitrary bytes to the LAS parser and checks what must hold for either outcome. A refused
// document needs an error text and ends the run. An accepted one needs at least one curve, rows as
// wide as the curve list, curves that can be looked up by mnemonic, and numeric NULL and STEP
// entries.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto las = tvk::las::parse_las(text);
  if (!las) {
    tvk::fuzz::check(!tvk::las::to_string(las.error()).empty(), "LAS fault without a text");
    return 0;
  }
  tvk::fuzz::check(!las->curves.empty(), "accepted LAS without an index curve");
  for (const auto& row : las->data) {
    tvk::fuzz::check(row.values.size() == las->curves.size(), "accepted LAS row that does not fit the curves");
  }
  for (const auto& curve : las->curves) {
    // Checks that the lookup lands inside the curve list, not that it lands on this very curve.
    auto column = tvk::las::find_curve_values(*las, curve.mnemonic);
    tvk::fuzz::check(column.has_value() && column->column < las->curves.size(), "curve not found by its mnemonic");
  }
  using tvk::las::WellKey;
  for (WellKey key : {WellKey::Null, WellKey::Step}) {
    tvk::fuzz::check(tvk::las::well_value_as_number(las->well, tvk::las::WellMnemonic{key, {}}).has_value(),
                     "accepted LAS without a NULL or STEP number");
  }
  return 0;
}
