/*
 * Runs the document check over a table of documents, each with a range and the debug text of the
 * expected error. Small helpers build a valid depth document and change one aspect of it, so a row
 * shows the one rule it is about. Many rows also fix the order of the checks, since they hold a
 * second fault that must not be the one reported.
 */
#include <gtest/gtest.h>

#include "las_writer/las_writer.h"

namespace tvk::las {
namespace {

// One entry for each standard row except the names in `skip`, which lets a case leave out exactly
// the entry it is about.
std::vector<LasEntry> all_standard_entries(std::initializer_list<std::string_view> skip = {}) {
  std::vector<LasEntry> well;
  for (const StandardWellEntry& row : standard_well_entries) {
    if (std::find(skip.begin(), skip.end(), row.mnemonic) == skip.end()) {
      // STRT 0, STOP 0 and STEP 1 in metres match the range {0, 0, 1}.
      const bool range_row = row.mnemonic == "STRT" || row.mnemonic == "STOP" || row.mnemonic == "STEP";
      well.push_back({std::string(row.mnemonic), range_row ? "M" : "", row.mnemonic == "STEP" ? "1" : "0", ""});
    }
  }
  return well;
}

// DEPTH in M comes first and so is the index curve. The switch for filling in missing entries
// keeps its default, which is on: an empty well passes unless `no_fill` is applied.
LasDocument depth_document(std::vector<LasEntry> well) {
  LasDocument doc;
  doc.well = std::move(well);
  doc.curves = {{"DEPTH", "M", "", ""}, {"GR", "API", "", ""}};
  return doc;
}

struct Case {
  const char* name;
  LasDocument doc;
  // The range passed to the check; it has to fit the well entries only in cases that get as far as
  // the range checks.
  IndexRange range;
  std::string expected;  // the error's debug form, empty when the document passes
};

std::vector<Case> cases() {
  // With step 0.5 the tolerance for STRT and STOP is 0.005.
  const IndexRange r{100, 200, 0.5};
  // Takes the document by value, so each case changes its own copy.
  auto with = [](LasDocument d, auto change) {
    change(d);
    return d;
  };
  auto no_fill = [](LasDocument d) {
    d.fill_missing_well_entries = false;
    return d;
  };
  // A document with a single well entry. The other standard entries may be absent because filling
  // is on, so only this entry is compared with the range.
  auto own = [](std::string m, std::string unit, std::string data) {
    return depth_document({LasEntry{std::move(m), std::move(unit), std::move(data), ""}});
  };
  // Two rows sit on the edge of the tolerance, where rounding decides: 100.005 - 100 comes out
  // just below 0.005 and passes, while 0.505 / 0.5 - 1 comes out just above 0.01 and fails. A
  // change in how the comparison is computed can flip either one.
  return {
      {"empty well without filling", no_fill(depth_document({})), r, "MissingWellInformationEntry(\"STRT\")"},
      {"empty well with filling", depth_document({}), r, ""},
      {"no UWI nor API", no_fill(depth_document(all_standard_entries({"UWI"}))), r,
       "MissingWellInformationEntry(\"UWI\")"},
      {"API for UWI",
       no_fill(with(depth_document(all_standard_entries({"UWI"})),
                    [](auto& d) {
                      // API stands for the missing UWI, so the check goes on to the range, which
                      // must therefore be {0, 0, 1} to match the standard entries.
                      d.well.push_back({"API", "", "", ""});
                    })),
       {0, 0, 1},
       ""},
      {"LIC is no UWI",
       no_fill(with(depth_document(all_standard_entries({"UWI"})),
                    [](auto& d) {
                      // LIC does not stand for UWI. The range r would not match the entries
                      // either, but the missing entry is reported first.
                      d.well.push_back({"LIC", "", "", ""});
                    })),
       r, "MissingWellInformationEntry(\"UWI\")"},
      {"PROV for CNTY, STAT, CTRY",
       no_fill(with(depth_document(all_standard_entries({"CNTY", "STAT", "CTRY"})),
                    [](auto& d) {
                      // One PROV entry covers three missing rows at once.
                      d.well.push_back({"PROV", "", "", ""});
                    })),
       {0, 0, 1},
       ""},
      {"no curves", LasDocument{}, r, "NoCurves"},
      {"lower-case depth", with(depth_document({}), [](auto& d) { d.curves[0].mnemonic = "depth"; }), r,
       "InvalidIndexMnemonic(\"depth\")"},
      {"DEPT in m",
       with(depth_document({}),
            [](auto& d) {
              // Units are case-sensitive too: "M" would pass here.
              d.curves[0] = {"DEPT", "m", "", ""};
            }),
       r, "InvalidUnitForDepthIndex { mnemonic: \"DEPT\", found: \"m\" }"},
      {"DEPTH without unit", with(depth_document({}), [](auto& d) { d.curves[0].unit = ""; }), r,
       "InvalidUnitForDepthIndex { mnemonic: \"DEPTH\", found: \"\" }"},
      {"DEPTH in FT", with(depth_document({}), [](auto& d) { d.curves[0].unit = "FT"; }), r, ""},
      {"TIME in S",
       with(depth_document({}),
            [](auto& d) {
              // The unit rule covers only DEPT and DEPTH, so seconds are accepted for TIME.
              d.curves[0] = {"TIME", "S", "", ""};
            }),
       r, ""},
      {"INDEX without unit",
       with(depth_document({}),
            [](auto& d) {
              // INDEX may go without a unit for the same reason.
              d.curves[0] = {"INDEX", "", "", ""};
            }),
       r, ""},
      {"STRT within a hundredth of the step", own("STRT", "M", "100.004"), r, ""},
      {"STRT just inside by float arithmetic", own("STRT", "M", "100.005"), r, ""},
      {"STRT outside", own("STRT", "M", "100.01"), r,
       "RangeOrStepMismatch { mnemonic: \"STRT\", provided: 100.01, calculated: 100 }"},
      {"STOP outside", own("STOP", "M", "199.9"), r,
       "RangeOrStepMismatch { mnemonic: \"STOP\", provided: 199.9, calculated: 200 }"},
      {"STEP within 1 %", own("STEP", "M", "0.504"), r, ""},
      {"STEP outside", own("STEP", "M", "0.51"), r,
       "RangeOrStepMismatch { mnemonic: \"STEP\", provided: 0.51, calculated: 0.5 }"},
      {"STEP just outside by float arithmetic", own("STEP", "M", "0.505"), r,
       "RangeOrStepMismatch { mnemonic: \"STEP\", provided: 0.505, calculated: 0.5 }"},
      {"STRT unit differs", own("STRT", "M", "100"), {100, 200, 0.5}, ""},
      {"STRT in M, curve in FT", with(own("STRT", "M", "100"), [](auto& d) { d.curves[0].unit = "FT"; }), r,
       "IndexCurveUnitMismatch { mnemonic: \"STRT\", found: \"M\", in_curve: \"FT\" }"},
      {"STRT with a blank", own("STRT", "M", " 100"), r, "NonNumericDataIn(\"STRT\")"},
      {"STRT empty", own("STRT", "M", ""), r, "NonNumericDataIn(\"STRT\")"},
      {"STRT nan", own("STRT", "M", "nan"), r,
       "RangeOrStepMismatch { mnemonic: \"STRT\", provided: NaN, calculated: 100 }"},
      {"step 0, exact STRT", own("STRT", "M", "100"), {100, 100, 0}, ""},
      {"step 0, STRT off",
       own("STRT", "M", "100.0001"),
       {100, 100, 0},
       "RangeOrStepMismatch { mnemonic: \"STRT\", provided: 100.0001, calculated: 100 }"},
      {"step 0, any STEP",
       own("STEP", "M", "0"),
       {100, 100, 0},
       "RangeOrStepMismatch { mnemonic: \"STEP\", provided: 0, calculated: 0 }"},
      {"only the first STRT",
       with(own("STRT", "M", "100"),
            [](auto& d) {
              // A second STRT of 5 is far outside the range but is not looked at, as only the
              // first entry of a name is compared.
              d.well.push_back({"STRT", "M", "5", ""});
            }),
       r, ""},
      {"STRT before STOP",
       with(own("STOP", "M", "x"),
            [](auto& d) {
              // STRT stands after STOP in the well section yet is checked before it. Its unit
              // error therefore hides the STOP value "x", which is not a number.
              d.well.push_back({"STRT", "FT", "5", ""});
            }),
       r, "IndexCurveUnitMismatch { mnemonic: \"STRT\", found: \"FT\", in_curve: \"M\" }"},
      {"unit before number", own("STEP", "", "x"), r,
       "IndexCurveUnitMismatch { mnemonic: \"STEP\", found: \"\", in_curve: \"M\" }"},
  };
}

TEST(ValidateLasDocument, ChecksInOrder) {
  for (const Case& c : cases()) {
    auto r = validate_las_document(c.doc, c.range);
    // A success becomes an empty string, so one comparison covers passing and failing rows; the
    // name tells which row broke.
    EXPECT_EQ(r ? std::string() : r.error().debug_string(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tvk::las
