#pragma once
// A language identifier that does not parse, reported as every caller reports it.

#include <string>

#include "core/language_id.h"

namespace tvk::db {

// Logs the parse error (ERROR inside the span "map_locale_error", target "tvk_borehole_server")
// and returns locale_error_message(kind).
std::string report_locale_error(LanguageIdError kind);

}  // namespace tvk::db
