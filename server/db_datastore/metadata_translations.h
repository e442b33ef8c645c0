#pragma once
// The steps the borehole and layer translations share: the boreholes' metadata documents, the
// translation keys of a document and their texts by language preference.

#include <span>
#include <string>
#include <vector>

#include "database/connection.h"
#include "database/translation_lookup.h"
#include "server/datastore_api/datastore_error.h"
#include "server/datastore_api/records.h"
#include "server/datastore_api/translation_records.h"

namespace tvk::datastore {

// One record per borehole found that the rights condition lets through, in row order; an empty
// id list sends nothing.
DsResult<std::vector<BoreholeMetadataRecord>> load_borehole_metadata(db::DbConnection& conn,
                                                                     std::span<const std::string> borehole_ids,
                                                                     Credentials credentials, bool enforce_user_rights);

// Each entry's label, then the translatable string of its value, also one standing as the label
// of a link at any depth. In document order, repetitions kept.
void append_translation_keys(const MetadataValue& value, std::vector<std::string>& keys);
template <class Category>
void append_translation_keys(const MetadataList<Category>& entries, std::vector<std::string>& keys) {
  if (!entries) return;
  for (const auto& entry : *entries) {
    keys.push_back(entry.label);
    if (entry.value) append_translation_keys(*entry.value, keys);
  }
}
template <class Category>
std::vector<std::string> collect_metadata_translation_keys(const MetadataList<Category>& entries) {
  std::vector<std::string> keys;
  append_translation_keys(entries, keys);
  return keys;
}

// Key -> text in the preferred language, else in the fallback one; keys with neither are absent.
// An empty key list sends nothing.
DsResult<TranslationMap> load_metadata_translations(db::DbConnection& conn, std::span<const std::string> keys,
                                                    const db::LanguagePair& languages);

// The entries of `translations` for the keys of one document.
template <class Category>
TranslationMap translations_of(const MetadataList<Category>& entries, const TranslationMap& translations) {
  TranslationMap out;
  for (auto& key : collect_metadata_translation_keys(entries)) {
    auto it = translations.find(key);
    if (it != translations.end()) out.insert(*it);
  }
  return out;
}

}  // namespace tvk::datastore
