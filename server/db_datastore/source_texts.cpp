/*
 * Matches fetched texts to rows by tid, then checks borehole and length before storing them.
 */
#include "server/db_datastore/source_texts.h"

namespace tvk::datastore {

TextPlacement::TextPlacement(std::vector<SourceRow>& rows, std::span<const std::size_t> batch) : rows_(rows) {
  by_tid_.reserve(batch.size());
  // The keys are views into the rows' tids, so `rows` must neither reallocate nor change its tids
  // meanwhile.
  for (std::size_t i : batch) by_tid_.emplace(rows_[i].head.tid, i);
}

bool TextPlacement::place(db::LogSourceText text) {
  auto found = by_tid_.find(text.tid);
  if (found == by_tid_.end()) return false;
  SourceRow& row = rows_[found->second];
  if (row.head.borehole_id != text.borehole_id || row.head.bytes != text.log.size()) return false;
  row.text = std::move(text.log);
  return true;
}

}  // namespace tvk::datastore
