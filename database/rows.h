#pragma once
// Decoding result rows by position. Each column's type OID is checked against the field it is
// read into; NULL in a required field and short rows fail the whole load.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "database/connection.h"
#include "database/records.h"

namespace tvk::db {

// Reads the columns of one row left to right.
class RowReader {
 public:
  RowReader(const QueryResult& result, int row) : result_(result), row_(row) {}

  Result<std::string> text();
  Result<std::optional<std::string>> optional_text();
  // The same check as text(), without a copy: the bytes stay in the result.
  Result<std::string_view> text_view();
  Result<double> float8();
  Result<std::optional<double>> optional_float8();
  Result<std::int32_t> int4();
  Result<std::int64_t> int8();
  Result<std::string> bytes();  // bytea (or text), the bytes as they are
  Result<JsonColumn> jsonb();   // optional
  // A placeholder column: read past whatever it holds.
  Result<void> skip();
  // Two text columns read as one pair, absent when either is NULL.
  Result<std::optional<std::pair<std::string, std::string>>> optional_text_pair();

 private:
  // The column's raw value, or an error; `null` tells a NULL apart.
  Result<std::string_view> raw(std::initializer_list<Oid> accepted, bool& null);
  Error field_error(int column, const std::string& cause) const;
  Result<std::string_view> checked_text(std::string_view value) const;
  Result<double> float8_value(std::string_view value) const;

  const QueryResult& result_;
  int row_;
  int column_ = 0;
};

Result<BoreholeRecord> decode_borehole(RowReader& r);
Result<BoreholeTranslationRow> decode_borehole_translation(RowReader& r);
Result<ClassificationEntryRow> decode_classification_entry(RowReader& r);
Result<LithologyTextureRow> decode_lithology_texture(RowReader& r);
Result<LayerRecord> decode_layer(RowReader& r);
Result<LayerLithologyRecord> decode_layer_lithology(RowReader& r);
Result<DirectionalData> decode_directional_data(RowReader& r);
Result<LogPoint> decode_log_point(RowReader& r);
Result<LogSourceHead> decode_log_source_head(RowReader& r);
Result<LogSourceText> decode_log_source_text(RowReader& r);
Result<LogInfoRow> decode_log_info(RowReader& r);
Result<LogDescriptionRow> decode_log_description(RowReader& r);
Result<LogValueRow> decode_log_value(RowReader& r);
Result<LogStatisticsRow> decode_log_statistics(RowReader& r);
Result<BoreholeMetadataRow> decode_borehole_metadata(RowReader& r);
Result<StringPair> decode_string_pair(RowReader& r);
Result<std::string> decode_string(RowReader& r);
Result<std::int64_t> decode_count(RowReader& r);

// Decodes every row of the result in order and hands each record with its row number to
// `sink`; the first row that fails ends the decoding with its error.
template <class Decode, class Sink>
Result<void> decode_each_row(const QueryResult& result, Decode decode, Sink&& sink) {
  const int rows = result.rows();
  for (int row = 0; row < rows; ++row) {
    RowReader reader(result, row);
    auto record = decode(reader);
    if (!record) return unexpected(std::move(record).error());
    sink(row, std::move(*record));
  }
  return {};
}

// Runs the statement and decodes every row in the order returned, each as it arrives; the first
// row that fails ends the load with its error (a database error comes first).
template <class Decode>
auto load_rows(DbConnection& conn, const SqlWriter& statement, Decode decode)
    -> Result<std::vector<typename std::invoke_result_t<Decode, RowReader&>::value_type>> {
  using Record = typename std::invoke_result_t<Decode, RowReader&>::value_type;
  std::vector<Record> records;
  std::optional<Error> failed;
  auto run = conn.execute_each_row(statement, [&](const QueryResult& result, int row) {
    RowReader reader(result, row);
    auto record = decode(reader);
    if (!record) {
      failed = std::move(record).error();
      return false;
    }
    records.push_back(std::move(*record));
    return true;
  });
  if (!run) return unexpected(std::move(run).error());
  if (failed) return unexpected(std::move(*failed));
  return records;
}

// Runs a statement that must return at most one row; no row is nullopt.
template <class Decode>
auto load_optional_row(DbConnection& conn, const SqlWriter& statement, Decode decode)
    -> Result<std::optional<typename std::invoke_result_t<Decode, RowReader&>::value_type>> {
  auto rows = load_rows(conn, statement, decode);
  if (!rows) return unexpected(std::move(rows).error());
  if (rows->empty()) return std::nullopt;
  return std::move(rows->front());
}

}  // namespace tvk::db
