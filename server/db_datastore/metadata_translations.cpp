/*
 * Loads metadata documents and the texts for their translation keys, each with one statement, and
 * finds the key inside a single metadata value. Empty input returns before a statement is built.
 */
#include "server/db_datastore/metadata_translations.h"

#include <variant>

#include "database/rows.h"
#include "database/statements.h"
#include "server/db_datastore/query_support.h"

namespace tvk::datastore {

DsResult<std::vector<BoreholeMetadataRecord>> load_borehole_metadata(db::DbConnection& conn,
                                                                     std::span<const std::string> borehole_ids,
                                                                     Credentials credentials,
                                                                     bool enforce_user_rights) {
  if (borehole_ids.empty()) return std::vector<BoreholeMetadataRecord>{};
  auto statement =
      db::borehole_metadata_statement(borehole_ids, rights_predicate(enforce_user_rights, std::move(credentials)));
  auto rows = db::load_rows(conn, statement, db::decode_borehole_metadata);
  if (!rows) return sql_failure(std::move(rows).error());
  std::vector<BoreholeMetadataRecord> records;
  records.reserve(rows->size());
  for (auto& row : *rows) {
    // The decoding result is stored unchecked, so one unreadable document does not end the load
    // for the other boreholes.
    records.push_back(
        BoreholeMetadataRecord{std::move(row.id), decode_metadata<BoreholeMetadataCategory>(row.metadata)});
  }
  return records;
}

// Follows link labels in a loop, adding at most one key: a link labelled by a link labelled "x"
// adds "x". A missing label or any other content ends the walk with nothing added.
void append_translation_keys(const MetadataValue& value, std::vector<std::string>& keys) {
  const MetadataValue* v = &value;
  while (v != nullptr) {
    if (const auto* t = std::get_if<TranslatableString>(&v->content)) {
      keys.push_back(t->text);
      return;
    }
    const auto* link = std::get_if<Link>(&v->content);
    v = link != nullptr ? link->label.get() : nullptr;
  }
}

DsResult<TranslationMap> load_metadata_translations(db::DbConnection& conn, std::span<const std::string> keys,
                                                    const db::LanguagePair& languages) {
  if (keys.empty()) return TranslationMap{};
  auto statement = db::metadata_translations_statement(keys, languages, db::order_direction(languages));
  auto pairs = db::load_rows(conn, statement, db::decode_string_pair);
  if (!pairs) return sql_failure(std::move(pairs).error());
  TranslationMap map;
  // A later row replaces an earlier one with the same key, so the statement's row order decides
  // the language: the preferred text has to come after the fallback.
  for (auto& [key, text] : *pairs) map.insert_or_assign(std::move(key), std::move(text));
  return map;
}

}  // namespace tvk::datastore
