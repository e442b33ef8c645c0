/*
 * Logs a metadata warning at WARN, passing the text on unchanged.
 */
#include "database/metadata_documents.h"

#include "helpers/log/log.h"

namespace tvk::db {

void log_invalid_metadata(const std::string& warning) {
  log::event(log::Level::Warn, "tvk_borehole_core::types", warning);
}

}  // namespace tvk::db
