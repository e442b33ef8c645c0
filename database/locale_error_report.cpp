/*
 * Logs a language identifier failure and hands back its status text.
 */
#include "database/locale_error_report.h"

#include "helpers/log/log.h"

namespace tvk::db {

std::string report_locale_error(LanguageIdError kind) {
  auto span = log::Span::open(log::Level::Info, "tvk_borehole_server", "map_locale_error");
  // The event takes its span name from this guard being alive.
  auto entered = span.enter();
  log::event(log::Level::Error, "tvk_borehole_server", language_id_error_text(kind));
  return locale_error_message(kind);
}

}  // namespace tvk::db
