#pragma once
// The character rules of header entries: the mnemonic may hold no space, '.' or ':', the unit no
// space or ':', the description no ':', and no field an ASCII control character.

#include <optional>
#include <string_view>

#include "core/error.h"
#include "las_writer/las_document.h"
#include "las_writer/las_write_error.h"

namespace tvk::las {

// The first broken rule, fields checked in the order mnemonic, unit, data, description.
std::optional<EntryValidationError> validate_las_entry(const LasEntry& entry);

// An entry holding copies of the four texts, when they pass validate_las_entry.
Result<LasEntry, EntryValidationError> new_las_entry(std::string_view mnemonic, std::string_view unit,
                                                     std::string_view data, std::string_view description);

}  // namespace tvk::las
