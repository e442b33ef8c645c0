/*
 * Turns a parsed LAS file into a writable LasDocument: well, curve and parameter lines become
 * validated entries, and the other text is joined into one string. Conversion stops at the first
 * entry that new_las_entry refuses. Version lines, comments and data rows are not carried over.
 */
#include "las_reader/text.h"
#include "las_writer/las_writer.h"

namespace tvk::las {

namespace {

// Known keys get their standard name, so "strt" becomes "STRT"; custom mnemonics keep their
// spelling.
std::string_view well_name(const WellMnemonic& m) { return m.key == WellKey::Custom ? m.text : well_key_name(m.key); }
std::string_view parameter_name(std::string_view m) { return m; }

template <class Line, class Name>
std::optional<LasWriteError> convert(const std::vector<Line>& lines, Name name, std::vector<LasEntry>& out) {
  out.reserve(lines.size());
  for (const Line& line : lines) {
    auto entry = new_las_entry(name(line.mnemonic), line.unit_text, line.data, line.description);
    // Entries already added stay in out, but the caller drops the whole document on an error.
    if (!entry) return LasWriteError{LasWriteError::InvalidEntry{std::move(entry).error()}};
    out.push_back(std::move(entry).value());
  }
  return std::nullopt;
}

}  // namespace

Result<LasDocument, LasWriteError> las_document_from_parsed(const ParsedLas& las) {
  LasDocument doc;
  if (auto e = convert(las.well, well_name, doc.well)) return unexpected(std::move(*e));
  if (auto e = convert(las.curves, curve_name, doc.curves)) return unexpected(std::move(*e));
  if (auto e = convert(las.parameters, parameter_name, doc.parameters)) return unexpected(std::move(*e));

  std::string other;
  for (std::size_t i = 0; i < las.other.size(); ++i) {
    // Puts a break between pieces only, so "first", "second" and "" give "first\nsecond\n".
    if (i > 0) other += '\n';
    other += trim(las.other[i]);
  }
  // A single empty piece leaves other unset, while two empty pieces give "\n" and are kept.
  if (!other.empty()) doc.other = std::move(other);
  doc.precision = std::nullopt;
  doc.write_column_titles = true;
  doc.validate_before_write = true;
  doc.fill_missing_well_entries = true;
  return doc;
}

}  // namespace tvk::las
