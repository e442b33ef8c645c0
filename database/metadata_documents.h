#pragma once
// The metadata documents as the datastore reads them: a document that breaks the format is
// logged at WARN on "tvk_borehole_core::types" and read as no entries.

#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"
#include "core/metadata.h"

namespace tvk::db {

void log_invalid_metadata(const std::string& warning);

// read_metadata_json, its warning logged.
template <class Category>
Result<MetadataEntries<Category>> parse_metadata_json(std::string_view text) {
  auto read = read_metadata_json<Category>(text);
  if (!read) return unexpected(std::move(read).error());
  if (read->invalid) log_invalid_metadata(*read->invalid);
  return std::move(read->entries);
}

}  // namespace tvk::db
