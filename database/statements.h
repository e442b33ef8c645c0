#pragma once
// The fixed statements of the datastore. Each returns the whole statement as a writer; the
// caller finishes it (numbering its placeholders) when it runs it. `rights` is the rights part
// of rights_predicate (borehole rights, or the always-true condition).

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "database/sql_writer.h"
#include "database/translation_lookup.h"
#include "database/user_rights.h"

namespace tvk::db {

// Boreholes and translations.
SqlWriter fetch_borehole_statement(SqlWriter rights, std::string borehole_id);
SqlWriter boreholes_by_ids_statement(SqlWriter rights, std::span<const std::string> borehole_ids);
// With a filter: WHERE (rights AND filter); without: WHERE rights.
SqlWriter boreholes_statement(SqlWriter rights, std::optional<SqlWriter> filter);
// WHERE (filter AND rights); without a filter the always-true condition stands in its place.
SqlWriter count_boreholes_statement(std::optional<SqlWriter> filter, SqlWriter rights);
SqlWriter borehole_metadata_statement(std::span<const std::string> borehole_ids, SqlWriter rights);
SqlWriter las_export_boreholes_statement(std::span<const std::string> borehole_ids);
SqlWriter metadata_translations_statement(std::span<const std::string> keys, const LanguagePair& languages,
                                          OrderDirection direction);
// The languages of one translation table; there are four, sent in this order.
enum class TranslationTable { Boreholes, Stratigraphy, Lithology, Metadata };
SqlWriter supported_languages_statement(TranslationTable table);
SqlWriter lithology_textures_statement();

// Layers and directional data.
// The layer statement over a condition (layers_of_boreholes_condition, or the layer
// identifiers with an optional rights part).
SqlWriter layers_statement(SqlWriter condition);
// The layers of fetch_layer_translations: (layer_id = ANY($1)) [AND layer rights].
SqlWriter layer_translation_layers_condition(std::span<const std::string> layer_ids,
                                             const std::optional<UserRights>& rights);
SqlWriter layer_lithologies_statement(std::span<const std::string> layer_ids);
SqlWriter ordered_layer_lithologies_statement(std::span<const std::string> layer_ids);
SqlWriter directional_data_statement(std::span<const std::string> borehole_ids);

// Logs.
SqlWriter boreholes_with_logs_statement();  // at most 1000 identifiers
SqlWriter log_statistics_statement();
SqlWriter permitted_logs_statement(std::span<const std::string> borehole_ids, const UserRights& rights);
// The rows of the boreholes without their stored bytes, but for the rows of `path_format`, whose
// stored bytes are the path of a file.
SqlWriter log_source_heads_statement(std::span<const std::string> borehole_ids, std::string_view path_format);
// The stored bytes of the rows at `tids` whose format is `text_format`, a text kept in the table.
SqlWriter log_source_texts_statement(std::span<const std::string> tids, std::string_view text_format);
SqlWriter log_values_statement(std::span<const std::string> log_ids);  // ordered by depth, then value id

// The pool's reuse check: "SELECT $1" with the integer 1.
SqlWriter connection_check_statement();

}  // namespace tvk::db
