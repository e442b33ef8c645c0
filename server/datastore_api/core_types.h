#pragma once
// The core document types the datastore hands on: the borehole filter, the decoded metadata
// entries and the language identifier.

#include <optional>

#include "core/filter.h"
#include "core/language_id.h"
#include "core/metadata.h"

namespace tvk::datastore {

using tvk::BoreholeMetadataCategory;
using tvk::Filter;
using tvk::LanguageId;
using tvk::LayerLithologyMetadataCategory;
using tvk::LayerMetadataCategory;
using tvk::MetadataEntry;

// Absent for a NULL column, else the document's entries (empty for an invalid document).
template <class Category>
using MetadataList = std::optional<MetadataEntries<Category>>;

}  // namespace tvk::datastore
