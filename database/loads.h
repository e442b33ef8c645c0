#pragma once
// The loaders the datastore calls: each runs one statement on the connection it is given and
// returns the decoded rows in the order the database returned them, or the first error.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "database/records.h"
#include "database/rows.h"
#include "database/select_frame.h"
#include "database/user_rights.h"

namespace tvk::db {

Result<std::vector<LayerRecord>> load_layers(DbConnection& conn, const SqlWriter& layer_statement);
// Hands each text row to `take` as it arrives: one row's result is held at a time.
Result<void> take_log_source_texts(DbConnection& conn, std::span<const std::string> tids, std::string_view text_format,
                                   const std::function<void(LogSourceText)>& take);
Result<std::vector<LogValueRow>> load_log_values(DbConnection& conn, std::span<const std::string> log_ids);
// (borehole id, log id) pairs the caller may read.
Result<std::vector<StringPair>> load_permitted_log_ids(DbConnection& conn, std::span<const std::string> borehole_ids,
                                                       const UserRights& rights);
Result<std::vector<LogInfoRow>> load_log_infos(DbConnection& conn, const SelectFrame& log_frame);
// One row per borehole with its names in the preferred language, else in the fallback one.
Result<std::vector<BoreholeTranslationRow>> load_borehole_translations(DbConnection& conn,
                                                                       std::span<const std::string> borehole_ids,
                                                                       const LanguagePair& languages);
Result<std::vector<ClassificationEntryRow>> load_lithology_entries(DbConnection& conn, const SelectFrame& frame);
Result<std::vector<ClassificationEntryRow>> load_stratigraphy_entries(DbConnection& conn, const SelectFrame& frame);
// The rows of a statement with two required text columns.
Result<std::vector<StringPair>> collect_string_pairs(DbConnection& conn, const SqlWriter& statement);

}  // namespace tvk::db
