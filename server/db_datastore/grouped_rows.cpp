#include "server/db_datastore/grouped_rows.h"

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
    const std::size_t previous = last_group_ == no_position ? 0 : lists_[last_group_].size();
    last_group_ = position_.find(record.borehole_id);
    last_id_ = record.borehole_id;
    if (last_group_ != no_position && lists_[last_group_].empty()) lists_[last_group_].reserve(previous);
  }
  if (last_group_ != no_position) lists_[last_group_].push_back(std::move(record));
  return true;
}

}  // namespace tvk::datastore
