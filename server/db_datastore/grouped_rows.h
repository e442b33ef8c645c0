#pragma once
// Directional-data rows sorted into one list per borehole as they arrive: the same lists as
// decoding every row with decode_directional_data and grouping the records afterwards, without
// holding the rows or a second copy of the records.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "database/connection.h"
#include "database/records.h"
#include "server/datastore_api/room_in_blocks.h"
#include "server/db_datastore/id_positions.h"

namespace tvk::datastore {

class SurveyGroups {
 public:
  // `position` maps a borehole id (the rows' first column) to its list; it and `room`, which the
  // lists take their room from as they grow, must outlive this.
  SurveyGroups(const IdPositions& position, std::size_t groups, RoomInBlocks& room)
      : position_(position), lists_(groups), room_(room) {}

  // Decodes the row, in the order the rows come, and adds it to its borehole's list; a row whose
  // id names none is dropped after decoding. False at the first row that fails, whose error
  // error() then holds, or that finds no room, whose refusal refused() holds.
  bool take(const db::QueryResult& result, int row);

  const std::optional<Error>& error() const { return error_; }
  const std::optional<Report>& refused() const { return refused_; }
  std::vector<std::vector<db::DirectionalData>> take_lists() && { return std::move(lists_); }

 private:
  enum class Columns { Unchecked, Readable, Other };

  const IdPositions& position_;
  // Room for `bytes` more, or false with the refusal kept.
  bool room_for(std::size_t bytes);

  std::vector<std::vector<db::DirectionalData>> lists_;
  RoomInBlocks& room_;
  std::optional<Report> refused_;
  Columns columns_ = Columns::Unchecked;
  std::optional<Error> error_;
  // Rows of one borehole often come one after another: the last id found is tried first.
  std::string last_id_;
  std::size_t last_group_ = no_position;
  std::size_t previous_size_ = 0;  // of the list of the borehole before the last one found
};

}  // namespace tvk::datastore
