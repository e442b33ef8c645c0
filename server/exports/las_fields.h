#pragma once
// Stored texts made fit for LAS header lines, and the WELL, LOC and UWI entries every LAS file of
// a borehole carries.

#include <array>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"
#include "las_writer/las_document.h"
#include "las_writer/las_write_error.h"
#include "server/datastore_api/records.h"

namespace tvk::exports {

using CharPairs = std::initializer_list<std::pair<char, char>>;

inline constexpr CharPairs kMnemonicPairs = {{' ', '_'}, {'.', ','}, {':', ';'}};
inline constexpr CharPairs kUnitPairs = {{' ', '_'}, {':', ';'}};
inline constexpr CharPairs kDescriptionPairs = {{':', ';'}};
inline constexpr CharPairs kWellDataPairs = {{' ', '_'}, {':', ';'}};

// Each character mapped by the table, else kept when printable ASCII, else "_" (one per
// character, whatever its length in UTF-8).
std::string sanitize_las_field(std::string_view text, CharPairs pairs);

// CR, LF and the other control characters as spaces: a name written into a header line must not
// start a line of its own.
std::string without_line_breaks(std::string_view text);

// WELL, LOC and UWI of one borehole, in this order.
using BoreholeWellEntries = std::array<las::LasEntry, 3>;

Result<BoreholeWellEntries, las::EntryValidationError> borehole_well_entries(
    const datastore::BoreholeRecord& borehole, const std::optional<std::string>& long_name);

// Appends copies of the three entries; one whose mnemonic the document already has is skipped.
void add_borehole_well_entries(las::LasDocument& doc, const BoreholeWellEntries& entries);

}  // namespace tvk::exports
