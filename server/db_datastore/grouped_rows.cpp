#include "server/db_datastore/grouped_rows.h"

#include <algorithm>

#include "database/rows.h"
#include "database/survey_rows.h"

namespace tvk::datastore {

bool SurveyGroups::take(const db::QueryResult& result, int row) {
  if (columns_ == Columns::Unchecked) {
    columns_ = db::survey_columns_readable(result) ? Columns::Readable : Columns::Other;
  }
  db::DirectionalData record;
  if (columns_ != Columns::Readable || !db::read_survey_row(result, row, record)) {
    // The row decoder gives the error of a row the column reading refuses.
    db::RowReader reader(result, row);
    auto decoded = db::decode_directional_data(reader);
    if (!decoded) {
      error_ = std::move(decoded).error();
      return false;
    }
    record = std::move(*decoded);
  }
  if (record.borehole_id != last_id_) {
    // Where the rows come sorted, a borehole's survey is usually as long as the one before: its
    // list starts at that size rather than growing to it by doubling, a move of every record
    // each time.
    previous_size_ = last_group_ == no_position ? 0 : lists_[last_group_].size();
    last_group_ = position_.find(record.borehole_id);
    last_id_ = record.borehole_id;
  }
  if (last_group_ == no_position) return true;
  auto& list = lists_[last_group_];
  // The record, and the list's larger storage when it is full, are weighed before they are made.
  std::size_t grown = 0;
  if (list.size() == list.capacity()) {
    grown = list.empty() ? std::max<std::size_t>(previous_size_, 1) : grown_capacity(list.size());
  }
  if (!room_for(grown * sizeof(db::DirectionalData) + heap_bytes_of(record.borehole_id))) return false;
  if (grown > 0) list.reserve(grown);
  list.push_back(std::move(record));
  return true;
}

bool SurveyGroups::room_for(std::size_t bytes) {
  auto fits = room_.take(bytes, "The directional data of the boreholes requested");
  if (fits) return true;
  refused_ = std::move(fits).error();
  return false;
}

}  // namespace tvk::datastore
