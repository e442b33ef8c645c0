#pragma once
// Decoding rows straight into one list per group (per borehole, per layer): the same lists as
// decoding every row and grouping the records afterwards, without the second copy of them and
// with each list allocated once at its final size.

#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "database/rows.h"

namespace tvk::datastore {

// `position` maps a group's id to its list; `key_column` is the column the decoded record takes
// its group id from unchanged. Every row is decoded, in row order; a row whose id names no
// group is dropped after decoding. The first row that fails ends the decoding with its error.
template <class Decode>
auto decode_into_groups(const db::QueryResult& result, int key_column,
                        const std::unordered_map<std::string_view, std::size_t>& position, std::size_t groups,
                        Decode decode)
    -> Result<std::vector<std::vector<typename std::invoke_result_t<Decode, db::RowReader&>::value_type>>> {
  using Record = typename std::invoke_result_t<Decode, db::RowReader&>::value_type;
  constexpr std::size_t dropped = static_cast<std::size_t>(-1);
  const int rows = result.rows();
  std::vector<std::size_t> group_of(static_cast<std::size_t>(rows), dropped);
  std::vector<std::size_t> sizes(groups, 0);
  // Rows of one group mostly come one after another: the last id found is tried first.
  std::string_view last_id;
  std::size_t last_group = dropped;
  for (int row = 0; row < rows; ++row) {
    const std::string_view id = db::field_bytes(result, row, key_column);
    if (row == 0 || id != last_id) {
      auto it = position.find(id);
      last_group = it == position.end() ? dropped : it->second;
      last_id = id;
    }
    group_of[static_cast<std::size_t>(row)] = last_group;
    if (last_group != dropped) ++sizes[last_group];
  }
  std::vector<std::vector<Record>> lists(groups);
  for (std::size_t g = 0; g < groups; ++g) lists[g].reserve(sizes[g]);
  auto decoded = db::decode_each_row(result, decode, [&](int row, Record record) {
    const std::size_t g = group_of[static_cast<std::size_t>(row)];
    if (g != dropped) lists[g].push_back(std::move(record));
  });
  if (!decoded) return unexpected(std::move(decoded).error());
  return lists;
}

}  // namespace tvk::datastore
