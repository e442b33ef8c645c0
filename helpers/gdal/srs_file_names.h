#pragma once
// A client's reference text must not make PROJ open a file: PROJ reads `+init=` files and grids
// from any path a text names (an absolute `+init=` path even past its file API), and whether such
// a text is accepted or refused would tell the client about that file. GDAL, even in its limited
// form, looks up a text that is itself a path and refuses it one way when the file exists and
// another when it does not. Texts that name a file outside PROJ's search paths are refused before
// GDAL sees them.

#include <string_view>

namespace tvk::gdal {

// Whether the text names a file outside PROJ's search paths: the text itself (also after an
// "ESRI::" prefix), an `init=` file or
// a grid or parameter file (`nadgrids=`, `geoidgrids=`, `grids=`, `file=`, a WKT `PARAMETERFILE`
// or a PROJJSON value) given as an absolute or home path, relative to the working directory or
// with a ".." step; for the PROJ-string parameters a URL as well.
bool names_outside_file(std::string_view text);

}  // namespace tvk::gdal
