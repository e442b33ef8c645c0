// Directional-data rows read by column into their groups against the row-by-row decoder, on real
// results.
#include "server/db_datastore/grouped_rows.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

#include "database/rows.h"
#include "server/db_datastore/assembly.h"
#include "tests/support/pg_cluster.h"

namespace tvk::datastore {
namespace {

// Equal optionals of equal bits: a NaN read back must be the NaN that was sent.
bool same_bits(std::optional<double> a, std::optional<double> b) {
  return a.has_value() == b.has_value() && (!a || std::bit_cast<std::uint64_t>(*a) == std::bit_cast<std::uint64_t>(*b));
}

bool same_record(const DirectionalData& a, const DirectionalData& b) {
  return a.borehole_id == b.borehole_id && same_bits(a.depth_from, b.depth_from) && same_bits(a.depth_to, b.depth_to) &&
         same_bits(a.azimuth, b.azimuth) && same_bits(a.inclination, b.inclination) &&
         same_bits(a.measured_depth, b.measured_depth) && same_bits(a.dx, b.dx) && same_bits(a.dy, b.dy) &&
         same_bits(a.tvd, b.tvd);
}

// What the groups must be: every row decoded with the row decoder, in order, and kept in its
// borehole's list; the first failing row ends it with its error.
Result<std::vector<std::vector<DirectionalData>>> decoded_by_row(const db::QueryResult& result,
                                                                 const IdPositions& position, std::size_t groups) {
  std::vector<std::vector<DirectionalData>> lists(groups);
  for (int row = 0; row < result.rows(); ++row) {
    db::RowReader reader(result, row);
    auto record = db::decode_directional_data(reader);
    if (!record) return unexpected(std::move(record).error());
    if (const auto g = position.find(record->borehole_id); g != no_position) lists[g].push_back(std::move(*record));
  }
  return lists;
}

Result<std::vector<std::vector<DirectionalData>>> taken_row_by_row(const db::QueryResult& result,
                                                                   const IdPositions& position, std::size_t groups) {
  RoomInBlocks room(runtime::unbounded_budget());
  SurveyGroups taken(position, groups, room);
  for (int row = 0; row < result.rows(); ++row) {
    if (!taken.take(result, row)) return unexpected(*taken.error());
  }
  return std::move(taken).take_lists();
}

TEST(SurveyGroups, SameListsAndErrorsAsTheRowDecoder) {
  auto& pg = testing::shared_pg_cluster();
  auto conn = db::DbConnection::open(pg.url());
  ASSERT_TRUE(conn) << conn.error().text;
  std::vector<BoreholeRecord> requested(3);
  requested[0].id = "A";
  requested[1].id = "B";
  requested[2].id = "C";
  const char* floats = "1::float8, 2::float8, 3::float8, 4::float8, 5::float8, 6::float8, 7::float8, 8::float8";
  struct Case {
    const char* name;
    std::string sql;
    bool fails;
  } cases[] = {
      {"groups interleaved, NULLs, an id not requested, a NaN and a -0",
       "SELECT * FROM (VALUES ('B', 1::float8, NULL::float8, 3::float8, 'NaN'::float8, NULL::float8, -0.0::float8, "
       "7::float8, 1e300::float8), ('A', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL), "
       "('X', 1, 2, 3, 4, 5, 6, 7, 8), ('B', 2, 3, 4, 5, 6, 7, 8, 9), ('Ä-not-requested', 1, 1, 1, 1, 1, 1, 1, 1)) "
       "AS t",
       false},
      {"a varchar id and an extra column", std::string("SELECT 'A'::varchar, ") + floats + ", 'extra'::text", false},
      {"no rows, columns of any type", "SELECT 1::int4 WHERE false", false},
      {"a NULL id after good rows",
       std::string("SELECT * FROM (VALUES ('A', 1::float8, 2::float8, 3::float8, 4::float8, 5::float8, 6::float8, "
                   "7::float8, 8::float8), (NULL, 1, 2, 3, 4, 5, 6, 7, 8)) AS t"),
       true},
      {"a real where a double is",
       "SELECT 'A'::text, 1::float4, 2::float8, 3::float8, 4::float8, 5::float8, 6::float8, 7::float8, 8::float8",
       true},
      {"a NULL id and a real column: the first fault of the row",
       "SELECT NULL::text, 1::float4, 2::float8, 3::float8, 4::float8, 5::float8, 6::float8, 7::float8, 8::float8",
       true},
      {"an integer id", std::string("SELECT 1::int4, ") + floats, true},
      {"a short row", "SELECT 'A'::text, 1::float8", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = (*conn)->execute(db::Statement{c.sql, {}});
    ASSERT_TRUE(result) << result.error().message;
    const auto position = borehole_positions(requested);
    auto by_column = taken_row_by_row(*result, position, requested.size());
    auto by_row = decoded_by_row(*result, position, requested.size());
    ASSERT_EQ(by_column.has_value(), by_row.has_value());
    EXPECT_EQ(!by_row.has_value(), c.fails);
    if (!by_row) {
      EXPECT_EQ(by_column.error().message, by_row.error().message);
      EXPECT_EQ(by_column.error().causes, by_row.error().causes);
      continue;
    }
    ASSERT_EQ(by_column->size(), by_row->size());
    for (std::size_t g = 0; g < by_row->size(); ++g) {
      ASSERT_EQ((*by_column)[g].size(), (*by_row)[g].size()) << "group " << g;
      for (std::size_t i = 0; i < (*by_row)[g].size(); ++i) {
        EXPECT_TRUE(same_record((*by_column)[g][i], (*by_row)[g][i])) << "group " << g << " record " << i;
      }
    }
  }
}

}  // namespace
}  // namespace tvk::datastore
