/*
 * Turns the rows of a libpq result, read in binary form, into typed values and records. The reader
 * keeps a column cursor that its raw step moves on by one column per call, checking the column's
 * type before the typed readers check nulls, lengths and encoding. The record decoders call those
 * readers in select-list order, so a statement and its decoder have to change together. The first
 * error ends a decoder and is returned in place of a half-filled record. Text views point into the
 * result's memory, while the records that own strings hold copies.
 */
#include "database/rows.h"

#include <libpq-fe.h>

#include <cstring>

#include <nlohmann/json.hpp>

#include "database/column_values.h"
#include "helpers/log/utf8.h"

namespace tvk::db {
namespace {

// Unwraps a decoded column into a record field, returning the error from the enclosing decoder.
#define TVK_READ(field, expr)                                        \
  do {                                                               \
    auto tvk_value = (expr);                                         \
    if (!tvk_value) return unexpected(std::move(tvk_value).error()); \
    field = std::move(*tvk_value);                                   \
  } while (0)

// Like the macro above, for a call whose success carries no value. The do/while wrapper makes it
// one statement, so it can be the whole body of a loop, as in decode_layer.
#define TVK_SKIP(expr)                                                   \
  do {                                                                   \
    auto tvk_skipped = (expr);                                           \
    if (!tvk_skipped) return unexpected(std::move(tvk_skipped).error()); \
  } while (0)

}  // namespace

// The column is counted from zero. PQfname gives null for a column number out of range, and a
// std::string must not be built from null, hence the "?".
Error RowReader::field_error(int column, const std::string& cause) const {
  const char* name = PQfname(result_.get(), column);
  return Error::make("Error deserializing field '" + std::string(name ? name : "?") + "': " + cause);
}

// The cursor moves on before the type is checked, so once this returns the column just read is
// column_ - 1, which is what the callers name in their errors. The returned view borrows from the
// result and must not outlive it.
Result<std::string_view> RowReader::raw(std::initializer_list<Oid> accepted, bool& null) {
  const pg_result* res = result_.get();
  // Checked before the cursor moves, so a statement with too few columns gives an error and libpq
  // is not asked for a column that does not exist.
  if (column_ >= PQnfields(res)) return unexpected(Error::make("Unexpected end of row"));
  const int column = column_++;
  const Oid type = PQftype(res, column);
  // An empty list accepts every type, which skip() relies on.
  bool ok = accepted.size() == 0;
  for (Oid a : accepted) ok = ok || a == type;
  if (!ok) {
    // Two accepted types 25 and 1043 are listed as "25 or 1043".
    std::string expected;
    for (Oid a : accepted) expected += (expected.empty() ? "" : " or ") + std::to_string(a);
    return unexpected(
        field_error(column, "the column's type OID is " + std::to_string(type) + ", expected " + expected));
  }
  // A null and an empty string both come out as an empty view, so callers have to look at this
  // flag before they judge the value's size.
  null = PQgetisnull(res, row_, column) != 0;
  if (null) return std::string_view();
  // The length comes from libpq because binary values may contain zero bytes, at which a C string
  // would end.
  return std::string_view(PQgetvalue(res, row_, column), static_cast<size_t>(PQgetlength(res, row_, column)));
}

namespace {

// The default argument is evaluated where the function is called, so the error carries the
// location of the reader that met the null, not of this helper.
Error null_in_required_column(std::source_location at = std::source_location::current()) {
  return Error::make("Unexpected null for non-null column", at);
}

}  // namespace

// A text column's bytes, once they are found to be UTF-8.
Result<std::string_view> RowReader::checked_text(std::string_view value) const {
  if (auto bad = first_invalid_utf8(value))
    return unexpected(field_error(column_ - 1, "invalid utf-8 sequence at byte " + std::to_string(*bad)));
  return value;
}

// The outer result tells of failure and the inner optional of null: a null column is a success
// holding nothing, an empty string a success holding "".
Result<std::optional<std::string>> RowReader::optional_text() {
  bool null = false;
  auto value = raw({oid_text, oid_varchar}, null);
  if (!value) return unexpected(std::move(value).error());
  if (null) return std::optional<std::string>();
  auto text = checked_text(*value);
  if (!text) return unexpected(std::move(text).error());
  return std::optional<std::string>(std::string(*text));
}

// Required columns are read without going through their optional form: decoding many rows, the
// extra result per value shows.
Result<std::string> RowReader::text() {
  auto text = text_view();
  if (!text) return unexpected(std::move(text).error());
  return std::string(*text);
}

// Copies nothing, so the view is valid only as long as the result the row belongs to. Callers that
// keep the value use text().
Result<std::string_view> RowReader::text_view() {
  bool null = false;
  auto value = raw({oid_text, oid_varchar}, null);
  if (!value) return unexpected(std::move(value).error());
  if (null) return unexpected(null_in_required_column());
  return checked_text(*value);
}

// float8_of gets a bare pointer without a length, so the size must be found to be exactly 8 before
// it is called.
Result<double> RowReader::float8_value(std::string_view value) const {
  if (value.size() < 8)
    return unexpected(field_error(column_ - 1,
                                  "Received fewer than 8 bytes when decoding a 64-bit float. Was a 32-bit float (real) "
                                  "declared as double precision?"));
  if (value.size() > 8)
    return unexpected(field_error(column_ - 1,
                                  "Received more than 8 bytes when decoding a 64-bit float. Was a numeric declared as "
                                  "double precision?"));
  return float8_of(value.data());
}

Result<std::optional<double>> RowReader::optional_float8() {
  bool null = false;
  auto value = raw({oid_float8}, null);
  if (!value) return unexpected(std::move(value).error());
  if (null) return std::optional<double>();
  auto d = float8_value(*value);
  if (!d) return unexpected(std::move(d).error());
  return std::optional<double>(*d);
}

Result<double> RowReader::float8() {
  bool null = false;
  auto value = raw({oid_float8}, null);
  if (!value) return unexpected(std::move(value).error());
  if (null) return unexpected(null_in_required_column());
  return float8_value(*value);
}

Result<std::int32_t> RowReader::int4() {
  bool null = false;
  auto value = raw({oid_int4}, null);
  if (!value) return unexpected(std::move(value).error());
  if (null) return unexpected(null_in_required_column());
  if (value->size() < 4)
    return unexpected(field_error(column_ - 1,
                                  "Received fewer than 4 bytes when decoding a 32-bit integer. Was a smallint declared "
                                  "as integer?"));
  if (value->size() > 4)
    return unexpected(field_error(column_ - 1,
                                  "Received more than 4 bytes when decoding a 32-bit integer. Was a bigint declared as "
                                  "integer?"));
  // Narrowed as unsigned first and then reinterpreted as signed, which keeps the sign: the bytes
  // FF FF FF FE become 4294967294 and then -2.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(big_endian(*value)));
}

Result<std::int64_t> RowReader::int8() {
  bool null = false;
  auto value = raw({oid_int8}, null);
  if (!value) return unexpected(std::move(value).error());
  if (null) return unexpected(null_in_required_column());
  if (value->size() < 8)
    return unexpected(field_error(column_ - 1,
                                  "Received fewer than 8 bytes when decoding a 64-bit integer. Was an integer declared "
                                  "as bigint?"));
  if (value->size() > 8)
    return unexpected(field_error(column_ - 1,
                                  "Received more than 8 bytes when decoding a 64-bit integer. Was an expression of "
                                  "another type declared as bigint?"));
  return static_cast<std::int64_t>(big_endian(*value));
}

// Takes text columns as well as bytea and does not check for UTF-8, so the caller may get bytes in
// any encoding.
Result<std::string> RowReader::bytes() {
  bool null = false;
  auto value = raw({oid_bytea, oid_text, oid_varchar}, null);
  if (!value) return unexpected(std::move(value).error());
  if (null) return unexpected(null_in_required_column());
  return std::string(*value);
}

// The binary form of jsonb is one version byte, 1, followed by the JSON text: the bytes 01 7B 7D
// give "{}". An SQL null gives an absent column, whereas the JSON value null gives the text
// "null".
Result<JsonColumn> RowReader::jsonb() {
  bool null = false;
  auto value = raw({oid_jsonb}, null);
  if (!value) return unexpected(std::move(value).error());
  if (null) return JsonColumn();
  // Has to come before the version check, which reads the first byte.
  if (value->empty()) return unexpected(field_error(column_ - 1, "Received an empty response from the server"));
  if ((*value)[0] != 1) return unexpected(field_error(column_ - 1, "Unsupported JSONB encoding version"));
  const std::string_view text = value->substr(1);
  // accept() checks the syntax without building a tree, so valid documents are parsed into one
  // only later, by whoever needs it.
  if (!nlohmann::json::accept(text)) {
    // Only for the message: the check gives none.
    try {
      auto again = nlohmann::json::parse(text);
      (void)again;
    } catch (const nlohmann::json::exception& e) {
      return unexpected(field_error(column_ - 1, e.what()));
    }
  }
  return JsonColumn(std::string(text));
}

Result<void> RowReader::skip() {
  bool null = false;
  auto value = raw({}, null);
  if (!value) return unexpected(std::move(value).error());
  return {};
}

// Both columns are read before either is tested for null, so the cursor moves two columns on in
// every successful case and the next read stays aligned. One null drops the pair: a key without
// its colour gives nothing.
Result<std::optional<std::pair<std::string, std::string>>> RowReader::optional_text_pair() {
  auto first = optional_text();
  if (!first) return unexpected(std::move(first).error());
  auto second = optional_text();
  if (!second) return unexpected(std::move(second).error());
  if (!*first || !*second) return std::optional<std::pair<std::string, std::string>>();
  return std::optional<std::pair<std::string, std::string>>(std::pair{std::move(**first), std::move(**second)});
}

Result<BoreholeRecord> decode_borehole(RowReader& r) {
  BoreholeRecord b;
  TVK_READ(b.id, r.text());
  TVK_READ(b.northing, r.float8());
  TVK_READ(b.easting, r.float8());
  TVK_READ(b.elevation, r.float8());
  TVK_READ(b.srs, r.text());
  TVK_READ(b.total_length, r.float8());
  return b;
}

// The fourth column is passed over but must be in the select list, or the row ends too early and
// decoding fails.
Result<BoreholeTranslationRow> decode_borehole_translation(RowReader& r) {
  BoreholeTranslationRow t;
  TVK_READ(t.borehole_id, r.text());
  TVK_READ(t.long_name, r.optional_text());
  TVK_READ(t.short_name, r.optional_text());
  TVK_SKIP(r.skip());
  return t;
}

Result<ClassificationEntryRow> decode_classification_entry(RowReader& r) {
  ClassificationEntryRow e;
  TVK_READ(e.key, r.text());
  TVK_READ(e.short_name, r.optional_text());
  TVK_READ(e.long_name, r.optional_text());
  return e;
}

Result<LithologyTextureRow> decode_lithology_texture(RowReader& r) {
  LithologyTextureRow t;
  TVK_READ(t.key, r.text());
  TVK_READ(t.texture, r.optional_text());
  TVK_READ(t.color, r.optional_text());
  return t;
}

// Expects twelve columns, of which the fifth, sixth and ninth to eleventh are skipped whatever
// their type. Removing one from the statement would shift the metadata read past the end of the
// row.
Result<LayerRecord> decode_layer(RowReader& r) {
  LayerRecord l;
  TVK_READ(l.borehole_id, r.text());
  TVK_READ(l.layer_id, r.text());
  TVK_READ(l.depth_from, r.float8());
  TVK_READ(l.depth_to, r.float8());
  TVK_SKIP(r.skip());  // vertical_depth_from
  TVK_SKIP(r.skip());  // vertical_depth_to
  std::optional<std::pair<std::string, std::string>> strat;
  TVK_READ(strat, r.optional_text_pair());
  if (strat) l.stratigraphy = LayerStratigraphy{std::move(strat->first), std::move(strat->second)};
  for (int i = 0; i < 3; ++i) TVK_SKIP(r.skip());  // lithologies, dominant and main keys
  TVK_READ(l.metadata, r.jsonb());
  return l;
}

Result<LayerLithologyRecord> decode_layer_lithology(RowReader& r) {
  LayerLithologyRecord l;
  TVK_READ(l.litho_rank, r.int4());
  TVK_READ(l.layer_id, r.text());
  TVK_READ(l.key, r.text());
  TVK_READ(l.percentage, r.optional_float8());
  TVK_READ(l.percentage_from, r.optional_float8());
  TVK_READ(l.percentage_to, r.optional_float8());
  TVK_READ(l.metadata, r.jsonb());
  return l;
}

Result<DirectionalData> decode_directional_data(RowReader& r) {
  DirectionalData d;
  TVK_READ(d.borehole_id, r.text());
  // The order of this list is the order of the columns. All eight are double precision, so a
  // swapped pair would pass the type check and put values into the wrong fields.
  for (auto* field : {&d.depth_from, &d.depth_to, &d.azimuth, &d.inclination, &d.measured_depth, &d.dx, &d.dy, &d.tvd})
    TVK_READ(*field, r.optional_float8());
  return d;
}

Result<LogSourceHead> decode_log_source_head(RowReader& r) {
  LogSourceHead h;
  TVK_READ(h.borehole_id, r.text());
  TVK_READ(h.log_format, r.text());
  TVK_READ(h.tid, r.text());
  std::int64_t bytes = 0;
  // The size has a column of its own and is not taken from the log read below, which can be empty
  // for a row that stores bytes.
  TVK_READ(bytes, r.int8());
  h.bytes = static_cast<std::size_t>(bytes);
  TVK_READ(h.log, r.bytes());
  return h;
}

Result<LogSourceText> decode_log_source_text(RowReader& r) {
  LogSourceText t;
  TVK_READ(t.tid, r.text());
  TVK_READ(t.borehole_id, r.text());
  TVK_READ(t.log, r.bytes());
  return t;
}

// The point's log_id is a view into the result, so points must be used or copied before that
// result is freed.
Result<LogPoint> decode_log_point(RowReader& r) {
  TVK_SKIP(r.skip());
  LogPoint p;
  TVK_READ(p.depth, r.float8());
  TVK_READ(p.value, r.optional_float8());
  TVK_READ(p.log_id, r.text_view());
  return p;
}

Result<LogInfoRow> decode_log_info(RowReader& r) {
  LogInfoRow i;
  TVK_READ(i.borehole_id, r.text());
  TVK_READ(i.log_id, r.text());
  TVK_READ(i.name, r.text());
  TVK_READ(i.description, r.optional_text());
  TVK_READ(i.unit, r.optional_text());
  return i;
}

// Columns left over at the end of a row are not reported. A row meant for decode_log_info would
// decode here without error, with its log id taken as the name.
Result<LogDescriptionRow> decode_log_description(RowReader& r) {
  LogDescriptionRow d;
  TVK_READ(d.borehole_id, r.text());
  TVK_READ(d.name, r.text());
  TVK_READ(d.description, r.optional_text());
  TVK_READ(d.unit, r.optional_text());
  return d;
}

// Reads the same column types as decode_log_point but copies both ids, so these rows can outlive
// the result.
Result<LogValueRow> decode_log_value(RowReader& r) {
  LogValueRow v;
  TVK_READ(v.value_id, r.text());
  TVK_READ(v.depth, r.float8());
  TVK_READ(v.value, r.optional_float8());
  TVK_READ(v.log_id, r.text());
  return v;
}

Result<LogStatisticsRow> decode_log_statistics(RowReader& r) {
  LogStatisticsRow s;
  TVK_READ(s.name, r.text());
  TVK_READ(s.description, r.optional_text());
  TVK_READ(s.unit, r.optional_text());
  TVK_READ(s.min_value, r.optional_float8());
  TVK_READ(s.max_value, r.optional_float8());
  return s;
}

Result<BoreholeMetadataRow> decode_borehole_metadata(RowReader& r) {
  BoreholeMetadataRow m;
  TVK_READ(m.id, r.text());
  TVK_READ(m.metadata, r.jsonb());
  return m;
}

Result<StringPair> decode_string_pair(RowReader& r) {
  StringPair p;
  TVK_READ(p.first, r.text());
  TVK_READ(p.second, r.text());
  return p;
}

Result<std::string> decode_string(RowReader& r) { return r.text(); }
// COUNT(*) is a bigint in PostgreSQL, hence int8(); a column of type integer is refused by its
// type.
Result<std::int64_t> decode_count(RowReader& r) { return r.int8(); }

}  // namespace tvk::db
