/*
 * Compile-time constants that pair the bare name of a table or column with its ready-quoted SQL
 * text. Each real table has its own namespace, because names such as key, lang_id and borehole_id
 * recur and would otherwise collide; the table constant repeats the namespace's name, as in
 * boreholes::boreholes. Statement builders hand the constants to SqlWriter or pass their addresses
 * in lists, so a misspelled use fails to compile instead of failing in the database. The macros
 * end with the header, so a new table has to be declared above their #undef.
 */
#pragma once
// The tables and columns the server reads, declared once. Statements name them only through
// these declarations, so every identifier is spelled in one place.

#include "database/sql_writer.h"

namespace tvk::db::schema {

// Names are plain lower-case ASCII: quoting them needs no doubling of quotes.
#define TVK_TABLE(table) \
  inline constexpr Table table { #table, "\"" #table "\"" }
// Stringizing ties the C++ identifier to the SQL name: TVK_COLUMN(boreholes, id) defines id with
// the SQL text "boreholes"."id". The table prefix keeps a column unambiguous in joins whose two
// sides both have an id or a key.
#define TVK_COLUMN(table, column) \
  inline constexpr Column column { #table, #column, "\"" #table "\".\"" #column "\"" }

namespace boreholes {
TVK_TABLE(boreholes);
TVK_COLUMN(boreholes, id);
TVK_COLUMN(boreholes, northing);
TVK_COLUMN(boreholes, easting);
TVK_COLUMN(boreholes, elevation);
TVK_COLUMN(boreholes, srs);
TVK_COLUMN(boreholes, total_length);
TVK_COLUMN(boreholes, metadata);
}  // namespace boreholes

namespace borehole_translations {
TVK_TABLE(borehole_translations);
// Joined to boreholes.id, so this is the borehole's id and can repeat, once for each language.
TVK_COLUMN(borehole_translations, id);
// Serves twice: the join filters on it, and first_value_window orders by it to choose which
// language's name wins.
TVK_COLUMN(borehole_translations, lang_id);
TVK_COLUMN(borehole_translations, long_name);
TVK_COLUMN(borehole_translations, short_name);
}  // namespace borehole_translations

namespace layers {
TVK_TABLE(layers);
TVK_COLUMN(layers, layer_id);
TVK_COLUMN(layers, borehole_id);
TVK_COLUMN(layers, depth_from);
TVK_COLUMN(layers, depth_to);
TVK_COLUMN(layers, stratigraphy);
TVK_COLUMN(layers, metadata);
}  // namespace layers

namespace layer_lithologies {
TVK_TABLE(layer_lithologies);
// Forms the DISTINCT ON key of layer_lithology_select_list together with layer_id, so one row per
// rank and layer survives.
TVK_COLUMN(layer_lithologies, litho_rank);
TVK_COLUMN(layer_lithologies, layer_id);
TVK_COLUMN(layer_lithologies, key);
TVK_COLUMN(layer_lithologies, percentage);
TVK_COLUMN(layer_lithologies, percentage_from);
TVK_COLUMN(layer_lithologies, percentage_to);
TVK_COLUMN(layer_lithologies, metadata);
}  // namespace layer_lithologies

namespace lithologies {
TVK_TABLE(lithologies);
TVK_COLUMN(lithologies, key);
TVK_COLUMN(lithologies, texture);
TVK_COLUMN(lithologies, color);
}  // namespace lithologies

namespace lithology_translations {
TVK_TABLE(lithology_translations);
TVK_COLUMN(lithology_translations, key);
TVK_COLUMN(lithology_translations, lang_id);
TVK_COLUMN(lithology_translations, long_name);
TVK_COLUMN(lithology_translations, short_name);
}  // namespace lithology_translations

namespace stratigraphy {
TVK_TABLE(stratigraphy);
// layer_select_list reads key and color from this table, so a statement using that list needs
// stratigraphy in its FROM clause besides layers.
TVK_COLUMN(stratigraphy, key);
TVK_COLUMN(stratigraphy, color);
}  // namespace stratigraphy

namespace stratigraphy_translations {
TVK_TABLE(stratigraphy_translations);
TVK_COLUMN(stratigraphy_translations, key);
TVK_COLUMN(stratigraphy_translations, lang_id);
TVK_COLUMN(stratigraphy_translations, short_name);
TVK_COLUMN(stratigraphy_translations, long_name);
}  // namespace stratigraphy_translations

namespace directional_data {
TVK_TABLE(directional_data);
TVK_COLUMN(directional_data, borehole_id);
TVK_COLUMN(directional_data, depth_from);
TVK_COLUMN(directional_data, depth_to);
TVK_COLUMN(directional_data, azimuth);
TVK_COLUMN(directional_data, inclination);
TVK_COLUMN(directional_data, measured_depth);
TVK_COLUMN(directional_data, dx);
TVK_COLUMN(directional_data, dy);
TVK_COLUMN(directional_data, tvd);
}  // namespace directional_data

namespace borehole_logs {
TVK_TABLE(borehole_logs);
TVK_COLUMN(borehole_logs, borehole_id);
TVK_COLUMN(borehole_logs, log_format);
TVK_COLUMN(borehole_logs, log);
}  // namespace borehole_logs

namespace borehole_log_info {
TVK_TABLE(borehole_log_info);
// The order of declarations has no effect on statements: log_info_table_columns starts with
// log_id, log_info_select_list with borehole_id.
TVK_COLUMN(borehole_log_info, log_id);
TVK_COLUMN(borehole_log_info, borehole_id);
TVK_COLUMN(borehole_log_info, name);
TVK_COLUMN(borehole_log_info, description);
TVK_COLUMN(borehole_log_info, unit);
}  // namespace borehole_log_info

namespace borehole_log_value {
TVK_TABLE(borehole_log_value);
TVK_COLUMN(borehole_log_value, value_id);
TVK_COLUMN(borehole_log_value, depth);
TVK_COLUMN(borehole_log_value, value);
TVK_COLUMN(borehole_log_value, log_id);
}  // namespace borehole_log_value

namespace metadata_translations {
TVK_TABLE(metadata_translations);
TVK_COLUMN(metadata_translations, key);
TVK_COLUMN(metadata_translations, lang_id);
TVK_COLUMN(metadata_translations, value);
}  // namespace metadata_translations

namespace borehole_rights {
TVK_TABLE(borehole_rights);
TVK_COLUMN(borehole_rights, borehole_id);
TVK_COLUMN(borehole_rights, tvk_user);
TVK_COLUMN(borehole_rights, tvk_group);
TVK_COLUMN(borehole_rights, tvk_web_user);
}  // namespace borehole_rights

namespace log_rights {
TVK_TABLE(log_rights);
TVK_COLUMN(log_rights, log_id);
TVK_COLUMN(log_rights, borehole_id);
TVK_COLUMN(log_rights, tvk_user);
TVK_COLUMN(log_rights, tvk_group);
TVK_COLUMN(log_rights, tvk_web_user);
}  // namespace log_rights

// The two aliased translation tables of the layer filters.
inline constexpr Table litho_alias{"litho_alias", "\"lithology_translations\" AS \"litho_alias\""};
// Once a FROM item is renamed with AS, PostgreSQL no longer accepts the original table name for
// it, so the alias columns carry the alias as their prefix.
inline constexpr Column litho_alias_key{"litho_alias", "key", "\"litho_alias\".\"key\""};
inline constexpr Column litho_alias_lang_id{"litho_alias", "lang_id", "\"litho_alias\".\"lang_id\""};
// Spelled out because TVK_TABLE would quote the name alone, without an AS clause. The SQL text
// declares the alias, so it fits only where a FROM item is written.
inline constexpr Table strati_alias{"strati_alias", "\"stratigraphy_translations\" AS \"strati_alias\""};
inline constexpr Column strati_alias_key{"strati_alias", "key", "\"strati_alias\".\"key\""};
inline constexpr Column strati_alias_lang_id{"strati_alias", "lang_id", "\"strati_alias\".\"lang_id\""};

#undef TVK_TABLE
#undef TVK_COLUMN

}  // namespace tvk::db::schema
