#pragma once
// One header section as an aligned table: "~TITLE", a '#' column-header line, a '#' dash line and
// one line per entry, the columns mnemonic '.' unit ' ' data " : " description.

#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "las_writer/las_document.h"
#include "las_writer/las_write_error.h"

namespace tvk::las {

// Appends the section (nothing for an empty list) after checking every entry; an invalid entry
// fails the call before anything of the section is appended.
Result<void, LasWriteError> write_las_section(std::string& out, std::string_view title,
                                              std::span<const LasEntry> entries);

// The same for a list of entries owned elsewhere (the header writer's well section).
Result<void, LasWriteError> write_las_section(std::string& out, std::string_view title,
                                              std::span<const LasEntry* const> entries);

}  // namespace tvk::las
