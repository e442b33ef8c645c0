/*
 * Pairs each statement with the decoder for its rows and runs it on the caller's connection. Most
 * loaders pass both to load_rows and return the whole vector; the log source texts go row by row
 * to a callback instead. Some statements are built here from ids, rights or languages, while
 * others arrive ready made or as a frame to render, and then their columns have to suit the
 * decoder named here.
 */
#include "database/loads.h"

#include "database/statements.h"

namespace tvk::db {

Result<std::vector<LayerRecord>> load_layers(DbConnection& conn, const SqlWriter& layer_statement) {
  return load_rows(conn, layer_statement, decode_layer);
}

// Rows handed to `take` before an error stay with the caller, so an error result does not mean
// that nothing was delivered.
Result<void> take_log_source_texts(DbConnection& conn, std::span<const std::string> tids, std::string_view text_format,
                                   const std::function<void(LogSourceText)>& take) {
  // The row callback can only answer whether to go on, so a decoding error is carried out through
  // this variable.
  std::optional<Error> failed;
  auto run =
      conn.execute_each_row(log_source_texts_statement(tids, text_format), [&](const QueryResult& result, int row) {
        RowReader reader(result, row);
        auto text = decode_log_source_text(reader);
        if (!text) {
          failed = std::move(text).error();
          return false;
        }
        take(std::move(*text));
        return true;
      });
  // An error of the run itself comes first; a decoding error is returned only when the run
  // reported none.
  if (!run) return run;
  if (failed) return unexpected(std::move(*failed));
  return {};
}

Result<std::vector<LogValueRow>> load_log_values(DbConnection& conn, std::span<const std::string> log_ids) {
  return load_rows(conn, log_values_statement(log_ids), decode_log_value);
}

Result<std::vector<StringPair>> load_permitted_log_ids(DbConnection& conn, std::span<const std::string> borehole_ids,
                                                       const UserRights& rights) {
  return collect_string_pairs(conn, permitted_logs_statement(borehole_ids, rights));
}

Result<std::vector<LogInfoRow>> load_log_infos(DbConnection& conn, const SelectFrame& log_frame) {
  return load_rows(conn, log_frame.render(), decode_log_info);
}

Result<std::vector<BoreholeTranslationRow>> load_borehole_translations(DbConnection& conn,
                                                                       std::span<const std::string> borehole_ids,
                                                                       const LanguagePair& languages) {
  // The same language pair sets both the query and its sort direction, so the two must not be
  // given different pairs.
  return load_rows(conn, box_borehole_query(languages, borehole_ids, order_direction(languages)).render(),
                   decode_borehole_translation);
}

Result<std::vector<ClassificationEntryRow>> load_lithology_entries(DbConnection& conn, const SelectFrame& frame) {
  return load_rows(conn, frame.render(), decode_classification_entry);
}

// Differs from the lithology loader only in the frame passed in. Both share one row type, so the
// compiler does not notice swapped frames.
Result<std::vector<ClassificationEntryRow>> load_stratigraphy_entries(DbConnection& conn, const SelectFrame& frame) {
  return load_rows(conn, frame.render(), decode_classification_entry);
}

Result<std::vector<StringPair>> collect_string_pairs(DbConnection& conn, const SqlWriter& statement) {
  return load_rows(conn, statement, decode_string_pair);
}

}  // namespace tvk::db
