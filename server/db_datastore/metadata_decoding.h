#pragma once
// Decoding of the stored metadata documents (jsonb columns) into entry lists.

#include <optional>
#include <string_view>

#include "core/error.h"
#include "server/db_datastore/core_types.h"

namespace tvk::datastore {

// `raw` is the column in binary format (nullopt for NULL): one version byte 1, then JSON text.
// NULL gives an absent list; bytes that are not JSON fail the row.
template <class Category>
Result<MetadataList<Category>> decode_metadata(std::optional<std::string_view> raw);

}  // namespace tvk::datastore
