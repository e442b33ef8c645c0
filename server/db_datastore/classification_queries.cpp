// The classification vocabulary with names in one language, and the languages translations
// exist for.
#include <algorithm>
#include <set>

#include "database/loads.h"
#include "database/rows.h"
#include "database/select_frame.h"
#include "database/statements.h"
#include "server/db_datastore/db_datastore.h"
#include "server/db_datastore/pooled_operation.h"
#include "server/db_datastore/query_support.h"

namespace tvk::datastore {
namespace {

// Shared by both vocabulary fetches. A failed load becomes the datastore's SQL failure; otherwise
// the rows keep the order the query gave them, and their strings are moved, which is why the
// result is taken by value.
DsResult<std::vector<ClassificationEntry>> entries_of(Result<std::vector<db::ClassificationEntryRow>> rows) {
  if (!rows) return sql_failure(std::move(rows).error());
  std::vector<ClassificationEntry> entries;
  entries.reserve(rows->size());
  for (auto& r : *rows) entries.push_back({std::move(r.key), std::move(r.short_name), std::move(r.long_name)});
  return entries;
}

}  // namespace

// The statement is built from the requested language paired with the default locale before a
// connection is asked for, so the closure only has to load and convert.
DsResult<std::vector<ClassificationEntry>> DbDatastore::fetch_stratigraphy_data(LanguageId language) const {
  const auto languages = db::language_pair(language, state_->default_locale);
  auto frame = db::make_query_distinct(db::box_stratigraphy_query(languages, db::order_direction(languages)));
  return run_on_pooled_connection(
      *state_->pool, [&](db::DbConnection& c) { return entries_of(db::load_stratigraphy_entries(c, frame)); });
}

// Takes the same path as the stratigraphy fetch, with the lithology query and its matching loader.
DsResult<std::vector<ClassificationEntry>> DbDatastore::fetch_lithology_data(LanguageId language) const {
  const auto languages = db::language_pair(language, state_->default_locale);
  auto frame = db::make_query_distinct(db::box_lithology_query(languages, db::order_direction(languages)));
  return run_on_pooled_connection(
      *state_->pool, [&](db::DbConnection& c) { return entries_of(db::load_lithology_entries(c, frame)); });
}

// Gathers the languages of four translation tables over one connection. The first table that fails
// to load ends the call with its error, so a partial list is not returned.
DsResult<std::vector<std::string>> DbDatastore::fetch_supported_languages() const {
  return run_on_pooled_connection(*state_->pool, [](db::DbConnection& c) -> DsResult<std::vector<std::string>> {
    // Byte order, exact equality: std::string compares bytes as unsigned char.
    std::set<std::string> languages;
    for (auto table : {db::TranslationTable::Boreholes, db::TranslationTable::Stratigraphy,
                       db::TranslationTable::Lithology, db::TranslationTable::Metadata}) {
      auto rows = db::load_rows(c, db::supported_languages_statement(table), db::decode_string);
      if (!rows) return sql_failure(std::move(rows).error());
      // The set merges the tables: a language found in several of them is listed once, and the
      // result comes out ascending, "de" before "en".
      for (auto& l : *rows) languages.insert(std::move(l));
    }
    return std::vector<std::string>(std::make_move_iterator(languages.begin()),
                                    std::make_move_iterator(languages.end()));
  });
}

}  // namespace tvk::datastore
