/*
 * Checks a document in a fixed order and returns the first disagreement: required well entries,
 * presence of a curve, index mnemonic, depth unit, then the document's own STRT, STOP and STEP.
 * Later steps rely on earlier ones, as the range checks take the unit of the first curve, which
 * must exist by then. The range supplies both the expected values and the step that sets the
 * tolerance.
 */
#include <cmath>

#include "las_reader/number.h"
#include "las_writer/las_writer.h"

namespace tvk::las {

namespace {

// One percent, taken of the step for STRT and STOP and of the ratio to the computed step for STEP.
constexpr double kTolerance = 0.01;

// Reports the first row of the standard table that no entry stands for. An entry may stand for a
// row under another name, as API does for UWI.
std::optional<LasWriteError> missing_standard_entry(const std::vector<LasEntry>& well) {
  for (const StandardWellEntry& row : standard_well_entries) {
    bool present = false;
    for (const LasEntry& e : well) present = present || stands_for(e.mnemonic, row);
    if (!present) return LasWriteError{LasWriteError::MissingWellInformationEntry{std::string(row.mnemonic)}};
  }
  return std::nullopt;
}

// The document's own STRT, STOP or STEP entry against the computed value.
std::optional<LasWriteError> check_range_entry(const std::vector<LasEntry>& well, std::string_view name,
                                               const LasEntry& index_curve, double calculated, double step) {
  const LasEntry* e = first_entry_with(well, name);
  // An absent entry is no error here; only values that the document states itself are compared.
  if (e == nullptr) return std::nullopt;
  // The unit is compared before the number is parsed, so an entry wrong in both reports the unit.
  if (e->unit != index_curve.unit) {
    return LasWriteError{LasWriteError::IndexCurveUnitMismatch{std::string(name), e->unit, index_curve.unit}};
  }
  const std::optional<double> v = parse_header_number(e->data);
  if (!v) return LasWriteError{LasWriteError::NonNumericDataIn{std::string(name)}};
  // With step 0.5, STRT may be off by 0.005, and a STEP of 0.504 passes (0.008) while 0.51 fails
  // (0.02). Comparisons with NaN are false, so a NaN entry fails, and so does STEP 0 against step
  // 0. With step 0, STRT and STOP must match exactly.
  const bool ok = name == "STEP" ? kTolerance >= std::abs(*v / step - 1.0)
                                 : std::abs(step) * kTolerance >= std::abs(*v - calculated);
  if (!ok) return LasWriteError{LasWriteError::RangeOrStepMismatch{std::string(name), *v, calculated}};
  return std::nullopt;
}

}  // namespace

Result<void, LasWriteError> validate_las_document(const LasDocument& doc, const IndexRange& range) {
  if (!doc.fill_missing_well_entries) {
    if (auto e = missing_standard_entry(doc.well)) return unexpected(std::move(*e));
  }
  if (doc.curves.empty()) return unexpected(LasWriteError{LasWriteError::NoCurves{}});
  const LasEntry& index = doc.curves.front();
  const std::string_view m = index.mnemonic;
  // The comparison is case-sensitive: "depth" is refused.
  if (m != "DEPT" && m != "DEPTH" && m != "TIME" && m != "INDEX") {
    return unexpected(LasWriteError{LasWriteError::InvalidIndexMnemonic{index.mnemonic}});
  }
  if ((m == "DEPT" || m == "DEPTH") && index.unit != "M" && index.unit != "F" && index.unit != "FT") {
    return unexpected(LasWriteError{LasWriteError::InvalidUnitForDepthIndex{index.mnemonic, index.unit}});
  }
  if (!doc.well.empty()) {
    // This order, not the order of the entries in the document, decides which mismatch is
    // reported.
    const std::pair<std::string_view, double> checks[] = {
        {"STRT", range.start}, {"STOP", range.stop}, {"STEP", range.step}};
    for (const auto& [name, calculated] : checks) {
      if (auto e = check_range_entry(doc.well, name, index, calculated, range.step)) return unexpected(std::move(*e));
    }
  }
  return {};
}

}  // namespace tvk::las
