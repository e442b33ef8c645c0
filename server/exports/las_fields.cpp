/*
 * Prepares stored texts for LAS header lines and builds the three well entries of a borehole from
 * them. The entries are made and validated once, as a set, and can then be added to each document
 * of that borehole. A refused entry ends the building with its error, so a caller never gets a
 * partial set.
 */
#include "server/exports/las_fields.h"

#include "las_writer/number_format.h"
#include "server/exports/las_file_writer.h"

namespace tvk::exports {
namespace {

// The length of the UTF-8 sequence a lead byte starts (1 for a stray byte).
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

std::string number(double v) { return las::format_las_number(v, std::nullopt); }

}  // namespace

std::string sanitize_las_field(std::string_view text, CharPairs pairs) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Limited to what is left, so a lead byte at the very end does not read past the text. It then
    // has length 1 and becomes "_" below.
    const std::size_t length = std::min(sequence_length(c), text.size() - i);
    i += length;
    if (length > 1) {
      out += '_';
      continue;
    }
    // A space lies outside this range, so it becomes "_" even with a table that does not list it,
    // such as kDescriptionPairs.
    char mapped = (c >= 0x21 && c <= 0x7E) ? static_cast<char>(c) : '_';
    // The table overrides the default: with kMnemonicPairs, "Gr.1: a" becomes "Gr,1;_a".
    for (const auto& [from, to] : pairs) {
      if (static_cast<char>(c) == from) {
        mapped = to;
        break;
      }
    }
    out += mapped;
  }
  return out;
}

std::string without_line_breaks(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes of multi-byte UTF-8 characters are 0x80 or higher, so they pass unchanged and the
    // length stays the same.
    if (u < 0x20 || u == 0x7F) c = ' ';
  }
  return out;
}

Result<BoreholeWellEntries, las::EntryValidationError> borehole_well_entries(
    const datastore::BoreholeRecord& b, const std::optional<std::string>& long_name) {
  // A borehole without a long name gets an empty text here; the entry itself is still made.
  auto well = new_las_well_entry("WELL", sanitize_las_field(long_name ? *long_name : "", kWellDataPairs), "WELL");
  if (!well) return unexpected(std::move(well).error());
  auto loc = new_las_well_entry(
      "LOC", b.srs + " " + number(b.easting) + "," + number(b.northing) + ", elevation " + number(b.elevation),
      "LOCATION");
  if (!loc) return unexpected(std::move(loc).error());
  auto uwi = new_las_well_entry("UWI", sanitize_las_field(b.id, kWellDataPairs), "UNIQUE WELL ID");
  if (!uwi) return unexpected(std::move(uwi).error());
  return BoreholeWellEntries{std::move(*well), std::move(*loc), std::move(*uwi)};
}

void add_borehole_well_entries(las::LasDocument& doc, const BoreholeWellEntries& entries) {
  for (const auto& e : entries) {
    // An entry already in the document wins, and adding the same set twice changes nothing.
    if (las::first_entry_with(doc.well, e.mnemonic) == nullptr) doc.well.push_back(e);
  }
}

}  // namespace tvk::exports
