#pragma once
// The LAS 2.0 writer: documents built from read files, their check against the index range they
// will be written with, and the header text. The caller appends the "~A" data section itself.

#include <string>

#include "core/error.h"
#include "las_reader/parsed_las.h"
#include "las_writer/entry.h"
#include "las_writer/las_document.h"
#include "las_writer/las_write_error.h"
#include "las_writer/number_format.h"
#include "las_writer/section.h"

namespace tvk::las {

// A writer document with the well, curve and parameter lines and the ~O text of a read file;
// no precision, all three switches set. The first line that breaks the entry rules fails it.
Result<LasDocument, LasWriteError> las_document_from_parsed(const ParsedLas& las);

// Whether the document agrees with the index data it is about to be written with: the standard
// well entries (unless they are filled in), the index curve and its unit, and its own STRT, STOP
// and STEP entries against the range.
Result<void, LasWriteError> validate_las_document(const LasDocument& doc, const IndexRange& range);

// Appends the ~VERSION, ~WELL, ~CURVE, ~PARAMETER and ~OTHER sections. Sections written before an
// invalid entry stay in `out`; of the failing section nothing is written.
Result<void, LasWriteError> write_las_header(std::string& out, const LasDocument& doc, const IndexRange& range);

}  // namespace tvk::las
