#pragma once
// Decoding rows straight into one list per group (per borehole, per layer): the same lists as
// decoding every row and grouping the records afterwards, without the second copy of them and
// with each list allocated once at its final size.

#include <cstddef>
#include <string_view>
#include <vector>

#include "database/rows.h"
#include "database/survey_rows.h"
#include "server/db_datastore/id_positions.h"

namespace tvk::datastore {

inline constexpr std::size_t dropped_row = no_position;

// The group of each row (dropped_row for an id that names none) and the size of each group.
struct RowGroups {
  std::vector<std::size_t> group_of;
  std::vector<std::size_t> sizes;
};

inline RowGroups group_rows(const db::QueryResult& result, int key_column,
                            const IdPositions& position, std::size_t groups) {
  const int rows = result.rows();
  RowGroups out{std::vector<std::size_t>(static_cast<std::size_t>(rows), dropped_row),
                std::vector<std::size_t>(groups, 0)};
  // Rows of one group mostly come one after another: the last id found is tried first.
  std::string_view last_id;
  std::size_t last_group = dropped_row;
  for (int row = 0; row < rows; ++row) {
    const std::string_view id = db::field_bytes(result, row, key_column);
    if (row == 0 || id != last_id) {
      last_group = position.find(id);
      last_id = id;
    }
    out.group_of[static_cast<std::size_t>(row)] = last_group;
    if (last_group != dropped_row) ++out.sizes[last_group];
  }
  return out;
}

template <class Record>
std::vector<std::vector<Record>> empty_groups(const RowGroups& groups) {
  std::vector<std::vector<Record>> lists(groups.sizes.size());
  for (std::size_t g = 0; g < lists.size(); ++g) lists[g].reserve(groups.sizes[g]);
  return lists;
}

// `position` maps a group's id to its list; `key_column` is the column the decoded record takes
// its group id from unchanged. Every row is decoded, in row order; a row whose id names no
// group is dropped after decoding. The first row that fails ends the decoding with its error.
template <class Decode>
auto decode_into_groups(const db::QueryResult& result, int key_column,
                        const IdPositions& position, std::size_t groups,
                        Decode decode)
    -> Result<std::vector<std::vector<typename std::invoke_result_t<Decode, db::RowReader&>::value_type>>> {
  using Record = typename std::invoke_result_t<Decode, db::RowReader&>::value_type;
  const RowGroups grouped = group_rows(result, key_column, position, groups);
  auto lists = empty_groups<Record>(grouped);
  auto decoded = db::decode_each_row(result, decode, [&](int row, Record record) {
    const std::size_t g = grouped.group_of[static_cast<std::size_t>(row)];
    if (g != dropped_row) lists[g].push_back(std::move(record));
  });
  if (!decoded) return unexpected(std::move(decoded).error());
  return lists;
}

// The same for directional-data rows (their group id in the first column): read by column, each
// record in its place, and decoded row by row only where that reading gives up.
inline Result<std::vector<std::vector<db::DirectionalData>>> decode_surveys_into_groups(
    const db::QueryResult& result, const IdPositions& position,
    std::size_t groups) {
  if (auto columns = db::SurveyColumns::of(result)) {
    const RowGroups grouped = group_rows(result, 0, position, groups);
    auto lists = empty_groups<db::DirectionalData>(grouped);
    db::DirectionalData dropped;
    bool read_all = true;
    const int rows = result.rows();
    for (int row = 0; row < rows && read_all; ++row) {
      const std::size_t g = grouped.group_of[static_cast<std::size_t>(row)];
      read_all = columns->read(row, g == dropped_row ? dropped : lists[g].emplace_back());
    }
    if (read_all) return lists;
  }
  return decode_into_groups(result, 0, position, groups, db::decode_directional_data);
}

}  // namespace tvk::datastore
