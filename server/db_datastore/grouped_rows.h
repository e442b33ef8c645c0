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
#include "server/db_datastore/id_positions.h"

namespace tvk::datastore {

class SurveyGroups {
 public:
  // `position` maps a borehole id (the rows' first column) to its list; it must outlive this.
  SurveyGroups(const IdPositions& position, std::size_t groups) : position_(position), lists_(groups) {}

  // Decodes the row, in the order the rows come, and adds it to its borehole's list; a row whose
  // id names none is dropped after decoding. False at the first row that fails, whose error
  // error() then holds.
  bool take(const db::QueryResult& result, int row);

  const std::optional<Error>& error() const { return error_; }
  std::vector<std::vector<db::DirectionalData>> take_lists() && { return std::move(lists_); }

 private:
  enum class Columns { Unchecked, Readable, Other };

  const IdPositions& position_;
  std::vector<std::vector<db::DirectionalData>> lists_;
  Columns columns_ = Columns::Unchecked;
  std::optional<Error> error_;
  // Rows of one borehole often come one after another: the last id found is tried first.
  std::string last_id_;
  std::size_t last_group_ = no_position;
};

}  // namespace tvk::datastore
