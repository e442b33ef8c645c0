/*
 * Appends the text header of a LAS document to a string, section by section, and stops at the
 * first section that fails, leaving the finished ones in place. The well section is put in order
 * first, as a list of pointers that lead partly into the document and partly into default entries
 * built for the call. Both must therefore live until that section is written. The other lists are
 * written in the order the document gives them.
 */
#include <vector>

#include "las_reader/text.h"
#include "las_writer/las_writer.h"

namespace tvk::las {

namespace {

// Companions count as well, because they are written beside their row; without them API or LIC
// would appear a second time among the other entries.
bool is_standard_or_companion(std::string_view mnemonic) {
  for (const StandardWellEntry& row : standard_well_entries) {
    if (mnemonic == row.mnemonic) return true;
    for (const std::string_view c : row.companions) {
      if (mnemonic == c) return true;
    }
  }
  return false;
}

// The well entries in the order they are written: per standard row its default (when missing and
// filling is on), the document's entry of that name and its companions; then all other entries.
// `defaults` receives the standard rows that are written and must outlive the result.
std::vector<const LasEntry*> well_entries_in_order(const LasDocument& doc, const IndexRange& range,
                                                   std::vector<LasEntry>& defaults) {
  // Indexed by table row: rows 0 to 2 of standard_well_entries must remain STRT, STOP and STEP.
  const std::string printed[3] = {format_las_number(range.start, doc.precision),
                                  format_las_number(range.stop, doc.precision),
                                  format_las_number(range.step, doc.precision)};
  defaults.reserve(standard_well_entries.size());  // pointers into it must stay valid
  std::vector<const LasEntry*> order;
  for (std::size_t r = 0; r < standard_well_entries.size(); ++r) {
    const StandardWellEntry& row = standard_well_entries[r];
    if (doc.fill_missing_well_entries) {
      bool stood_for = false;
      // One entry can suppress several defaults: PROV stands for CNTY, STAT and CTRY, and is
      // itself written once, as the companion of CTRY.
      for (const LasEntry& e : doc.well) stood_for = stood_for || stands_for(e.mnemonic, row);
      if (!stood_for) {
        const bool range_row = r < 3;
        defaults.push_back(LasEntry{std::string(row.mnemonic), range_row ? doc.curves.front().unit : std::string(),
                                    range_row ? printed[r] : std::string(row.data), std::string(row.description)});
        order.push_back(&defaults.back());
      }
    }
    // Only the first entry of a standard name is written; the closing loop skips later duplicates
    // too.
    if (const LasEntry* own = first_entry_with(doc.well, row.mnemonic)) order.push_back(own);
    for (const std::string_view companion : row.companions) {
      if (const LasEntry* own = first_entry_with(doc.well, companion)) order.push_back(own);
    }
  }
  for (const LasEntry& e : doc.well) {
    if (!is_standard_or_companion(e.mnemonic)) order.push_back(&e);
  }
  return order;
}

const LasEntry kVersionEntries[] = {
    {"VERS", "", "2.0", "CWLS LOG ASCII STANDARD -VERSION 2.0"},
    {"WRAP", "", "NO", "ONE LINE PER DEPTH SEP"},
};

}  // namespace

Result<void, LasWriteError> write_las_header(std::string& out, const LasDocument& doc, const IndexRange& range) {
  // Checked before anything is appended, and needed because the default STRT, STOP and STEP take
  // the first curve's unit.
  if (doc.curves.empty()) return unexpected(LasWriteError{LasWriteError::NoCurves{}});
  if (auto r = write_las_section(out, "VERSION INFORMATION", kVersionEntries); !r) return r;

  std::vector<LasEntry> defaults;
  const std::vector<const LasEntry*> well = well_entries_in_order(doc, range, defaults);
  if (auto r = write_las_section(out, "WELL INFORMATION", well); !r) return r;
  if (auto r = write_las_section(out, "CURVE INFORMATION", doc.curves); !r) return r;
  if (auto r = write_las_section(out, "PARAMETER INFORMATION", doc.parameters); !r) return r;

  // Text that trims to nothing still gives the title and a blank line.
  if (doc.other) {
    out += "~OTHER INFORMATION\n";
    out += trim(*doc.other);
    out += '\n';
  }
  return {};
}

}  // namespace tvk::las
