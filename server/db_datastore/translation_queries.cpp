// The metadata and translation operations of DbDatastore: borehole metadata, borehole
// translations and layer translations.
#include <string_view>
#include <unordered_map>

#include "database/loads.h"
#include "database/rows.h"
#include "database/select_frame.h"
#include "database/statements.h"
#include "server/db_datastore/db_datastore.h"
#include "server/db_datastore/metadata_translations.h"
#include "server/db_datastore/pooled_operation.h"
#include "server/db_datastore/query_support.h"
#include "server/db_datastore/share_format.h"

namespace tvk::datastore {
namespace {

// Copies the ids, in layer order and with duplicates kept, because the caller still needs the
// layers intact after the query that uses this list.
template <class Record>
std::vector<std::string> layer_ids_of(const std::vector<Record>& layers) {
  std::vector<std::string> ids;
  ids.reserve(layers.size());
  for (const auto& l : layers) ids.push_back(l.id);
  return ids;
}

// The lithology parts of one layer with their shares written for the locale.
DsResult<std::vector<LithologyPartTranslation>> part_translations(std::vector<LayerLithologyRecord>& rows,
                                                                  const TranslationMap& translations,
                                                                  const ShareFormatter& formatter) {
  std::vector<LithologyPartTranslation> parts;
  parts.reserve(rows.size());
  // Parts come out in the order of the rows. A single share that cannot be formatted ends the loop
  // with its error, so the caller gets no partial list.
  for (auto& row : rows) {
    auto share = formatter.format(row.percentage, row.percentage_from, row.percentage_to);
    if (!share) return unexpected(std::move(share).error());
    parts.push_back(
        LithologyPartTranslation{row.litho_rank, std::move(*share), translations_of(row.metadata, translations)});
  }
  return parts;
}

}  // namespace

DsResult<std::vector<BoreholeMetadataRecord>> DbDatastore::fetch_borehole_metadata(
    std::vector<std::string> borehole_ids, Credentials credentials) const {
  const bool enforce = state_->enforce_user_rights;
  // The lambda borrows the ids and credentials from this frame, so it must have run before the
  // function returns. It also gives the credentials away, which allows for one run only.
  return run_on_pooled_connection(*state_->pool, [&](db::DbConnection& c) {
    return load_borehole_metadata(c, borehole_ids, std::move(credentials), enforce);
  });
}

// Joins three loads made on one connection: the name rows, the metadata documents and the texts
// for the keys of all those documents. The name rows decide which boreholes are returned and in
// what order; the other two only add to them.
DsResult<std::vector<BoreholeTranslation>> DbDatastore::fetch_borehole_translations(
    LanguageId language, std::vector<std::string> borehole_ids, Credentials credentials) const {
  // An empty request is answered before any statement is built or connection taken.
  if (borehole_ids.empty()) return std::vector<BoreholeTranslation>{};
  const bool enforce = state_->enforce_user_rights;
  // The same pair of requested and default language goes to the names and to the metadata texts,
  // so both draw on the same two languages.
  const auto languages = db::language_pair(language, state_->default_locale);
  auto names = db::box_borehole_query(languages, borehole_ids, db::order_direction(languages));
  // The credentials are copied here, not moved, because the metadata load inside the lambda still
  // needs them.
  if (enforce) names = db::and_borehole_rights_filter(std::move(names), user_rights_from_credentials(credentials));
  return run_on_pooled_connection(
      *state_->pool, [&](db::DbConnection& c) -> DsResult<std::vector<BoreholeTranslation>> {
        auto rows = db::load_rows(c, names.render(), db::decode_borehole_translation);
        if (!rows) return sql_failure(std::move(rows).error());
        auto metadata = load_borehole_metadata(c, borehole_ids, std::move(credentials), enforce);
        if (!metadata) return unexpected(std::move(metadata).error());

        // Keys and pointers refer into `metadata`, which must therefore stay in place and
        // unchanged until the last lookup below.
        std::unordered_map<std::string_view, const MetadataList<BoreholeMetadataCategory>*> documents;
        std::vector<std::string> keys;
        for (const auto& record : *metadata) {
          documents.insert_or_assign(record.borehole_id, &record.metadata);
          append_translation_keys(record.metadata, keys);
        }
        // One load covers the keys of all documents, instead of one load per borehole.
        auto translations = load_metadata_translations(c, keys, languages);
        if (!translations) return unexpected(std::move(translations).error());

        std::vector<BoreholeTranslation> out;
        out.reserve(rows->size());
        for (auto& row : *rows) {
          BoreholeTranslation t{std::move(row.borehole_id), std::move(row.long_name), std::move(row.short_name), {}};
          // The lookup uses `t.borehole_id` because the row's own id has been moved from. A
          // borehole without a metadata record is still returned, with no texts.
          if (auto it = documents.find(t.borehole_id); it != documents.end()) {
            t.metadata_translations = translations_of(*it->second, *translations);
          }
          out.push_back(std::move(t));
        }
        return out;
      });
}

// Loads the layers, the texts of their metadata, their lithology shares and the texts of those
// shares, then assembles one translation per loaded layer, in load order. The first failure at any
// step ends the whole call.
DsResult<std::vector<LayerTranslation>> DbDatastore::fetch_layer_translations(LanguageId language,
                                                                              std::vector<std::string> layer_ids,
                                                                              Credentials credentials) const {
  if (layer_ids.empty()) return std::vector<LayerTranslation>{};
  std::optional<db::UserRights> rights;
  if (state_->enforce_user_rights) rights = user_rights_from_credentials(std::move(credentials));
  const auto languages = db::language_pair(language, state_->default_locale);
  auto statement = db::layers_statement(db::layer_translation_layers_condition(layer_ids, rights));
  return run_on_pooled_connection(*state_->pool, [&](db::DbConnection& c) -> DsResult<std::vector<LayerTranslation>> {
    auto rows = db::load_layers(c, statement);
    if (!rows) return sql_failure(std::move(rows).error());
    // The vector is complete before `last_of` takes views of its ids; adding layers afterwards
    // could leave those views dangling.
    std::vector<LayerRecord> layers;
    layers.reserve(rows->size());
    for (auto& row : *rows) layers.push_back(to_record(std::move(row)));

    // A later layer of the same id takes the place of an earlier one.
    std::unordered_map<std::string_view, std::size_t> last_of;
    std::vector<std::string> layer_keys;
    for (std::size_t i = 0; i < layers.size(); ++i) {
      last_of.insert_or_assign(layers[i].id, i);
      append_translation_keys(layers[i].metadata, layer_keys);
    }
    auto layer_translations = load_metadata_translations(c, layer_keys, languages);
    if (!layer_translations) return unexpected(std::move(layer_translations).error());

    // Runs parallel to `layers`. With ids A, B, A, `last_of` holds A=2 and B=1, so all parts of A
    // land in slot 2 and slot 0 stays empty.
    std::vector<std::vector<LayerLithologyRecord>> parts(layers.size());
    TranslationMap part_texts;
    if (!layers.empty()) {
      auto shares =
          db::load_rows(c, db::ordered_layer_lithologies_statement(layer_ids_of(layers)), db::decode_layer_lithology);
      if (!shares) return sql_failure(std::move(shares).error());
      std::vector<std::string> part_keys;
      for (auto& share : *shares) {
        auto record = to_record(std::move(share));
        // The keys are collected before the record is moved into its slot below.
        append_translation_keys(record.metadata, part_keys);
        if (auto it = last_of.find(record.layer_id); it != last_of.end())
          parts[it->second].push_back(std::move(record));
      }
      auto texts = load_metadata_translations(c, part_keys, languages);
      if (!texts) return unexpected(std::move(texts).error());
      part_texts = std::move(*texts);
    }

    // The document of a layer is the one of the last layer of its id.
    std::vector<std::size_t> document_of(layers.size());
    // Each id was entered in `last_of` above, so `at` cannot throw. For ids A, B, A this gives 2,
    // 1, 2: both A entries show the document of the last one, though only the last has the parts.
    for (std::size_t i = 0; i < layers.size(); ++i) document_of[i] = last_of.at(layers[i].id);

    // Made when the first layer with parts is reached, then reused. A call without any shares
    // therefore cannot fail because of the formatter.
    std::optional<ShareFormatter> formatter;
    std::vector<LayerTranslation> out;
    out.reserve(layers.size());
    for (std::size_t i = 0; i < layers.size(); ++i) {
      LayerTranslation t;
      if (!parts[i].empty()) {
        if (!formatter) {
          // Numbers follow the requested language alone, while texts may come from the default
          // one: an en-GB request can show "1,234.5 %" beside a German text.
          auto made = ShareFormatter::for_locale(language);
          if (!made) return unexpected(std::move(made).error());
          formatter = std::move(*made);
        }
        auto translated = part_translations(parts[i], part_texts, *formatter);
        if (!translated) return unexpected(std::move(translated).error());
        t.lithologies = std::move(*translated);
      }
      t.metadata_translations = translations_of(layers[document_of[i]].metadata, *layer_translations);
      t.layer_id = layers[i].id;
      out.push_back(std::move(t));
    }
    return out;
  });
}

}  // namespace tvk::datastore
