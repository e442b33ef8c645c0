/*
 * Reads directional-data rows straight from a libpq result. The caller asks
 * survey_columns_readable once, then calls read_survey_row for each row; the row reader tests no
 * column types itself and relies on that answer. Column 0 holds the id and columns 1 to 8 the
 * float8 values. When a row is refused, `out` may already be partly overwritten.
 */
#include "database/survey_rows.h"

#include <libpq-fe.h>

#include "database/column_values.h"
#include "helpers/log/utf8.h"

namespace tvk::db {
namespace {

constexpr int float_columns = 8;

// One float8 field; false for a value decode_directional_data would refuse (not 8 bytes).
bool read_float8(const pg_result* res, int row, int column, std::optional<double>& out) {
  // A NULL has length 0, so a length of 8 is a value; only a length of 0 needs the NULL test.
  const int length = PQgetlength(res, row, column);
  if (length == 8) {
    out = float8_of(PQgetvalue(res, row, column));
    return true;
  }
  if (length != 0 || !PQgetisnull(res, row, column)) return false;
  out.reset();
  return true;
}

// ORs the bytes together and tests the top bit once at the end; an empty text counts as ASCII.
bool is_ascii(std::string_view text) {
  unsigned char any = 0;
  for (unsigned char c : text) any |= c;
  return any < 0x80;
}

}  // namespace

bool survey_columns_readable(const QueryResult& result) {
  const pg_result* res = result.get();
  if (PQnfields(res) < 1 + float_columns) return false;
  const Oid id_type = PQftype(res, 0);
  if (id_type != oid_text && id_type != oid_varchar) return false;
  for (int c = 1; c <= float_columns; ++c) {
    if (PQftype(res, c) != oid_float8) return false;
  }
  return true;
}

bool read_survey_row(const QueryResult& result, int row, DirectionalData& out) {
  const pg_result* res = result.get();
  if (PQgetisnull(res, row, 0)) return false;
  const std::string_view id(PQgetvalue(res, row, 0), static_cast<std::size_t>(PQgetlength(res, row, 0)));
  // Pure ASCII is already valid UTF-8, so the full check runs only for ids with a byte of 0x80 or
  // above.
  if (!is_ascii(id) && first_invalid_utf8(id)) return false;
  out.borehole_id.assign(id);
  // The order here is the column order: fields[0] takes column 1, fields[7] column 8.
  std::optional<double>* fields[float_columns] = {&out.depth_from,     &out.depth_to, &out.azimuth, &out.inclination,
                                                  &out.measured_depth, &out.dx,       &out.dy,      &out.tvd};
  for (int c = 0; c < float_columns; ++c) {
    if (!read_float8(res, row, 1 + c, *fields[c])) return false;
  }
  return true;
}

}  // namespace tvk::db
