#pragma once
// What the query operations share: the report of a failed statement, the rights condition made
// from the caller's credentials, and the reading of a stored metadata document.

#include <optional>
#include <string>
#include <vector>

#include "database/conditions.h"
#include "database/metadata_documents.h"
#include "database/records.h"
#include "server/datastore_api/datastore_error.h"
#include "server/datastore_api/records.h"

namespace tvk::datastore {

inline Unexpected<Report> sql_failure(Error e) { return unexpected(Report::from(std::move(e))); }

inline db::UserRights user_rights_from_credentials(Credentials c) {
  return db::UserRights{std::move(c.tvk_user), std::move(c.tvk_groups), std::move(c.web_user)};
}

// The borehole rights condition; without enforced rights the credentials are dropped unread.
inline db::SqlWriter rights_predicate(bool enforce, Credentials credentials) {
  if (!enforce) return db::always_true_condition();
  return db::rights_predicate(true, user_rights_from_credentials(std::move(credentials)));
}

// The stored document as entries; an invalid one is logged and read as none.
template <class Category>
MetadataList<Category> decode_metadata(const db::JsonColumn& column) {
  if (!column) return std::nullopt;
  auto entries = db::parse_metadata_json<Category>(*column);
  if (!entries) return MetadataEntries<Category>{};
  return std::move(*entries);
}

// A layer row and a lithology-share row as records, their documents decoded.
inline LayerLithologyRecord to_record(db::LayerLithologyRecord row) {
  return LayerLithologyRecord{row.litho_rank,
                              std::move(row.layer_id),
                              std::move(row.key),
                              row.percentage,
                              row.percentage_from,
                              row.percentage_to,
                              decode_metadata<LayerLithologyMetadataCategory>(row.metadata)};
}

inline LayerRecord to_record(db::LayerRecord row) {
  LayerRecord r;
  r.borehole_id = std::move(row.borehole_id);
  r.id = std::move(row.layer_id);
  r.depth_from = row.depth_from;
  r.depth_to = row.depth_to;
  r.stratigraphy = std::move(row.stratigraphy);
  r.metadata = decode_metadata<LayerMetadataCategory>(row.metadata);
  return r;
}

}  // namespace tvk::datastore
