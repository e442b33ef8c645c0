#pragma once
// The select lists of the statements, one per record that rows are decoded into. The decoders
// (rows.h) read the columns by position in exactly this order.

#include "database/sql_writer.h"

namespace tvk::db {

enum class OrderDirection { Asc, Desc };

// id, northing, easting, elevation, srs, total_length
SqlWriter borehole_select_list();
// DISTINCT ON (borehole_id, layer_id) + the twelve layer columns with their five NULL placeholders
SqlWriter layer_select_list();
// DISTINCT ON (litho_rank, layer_id) + the seven lithology-share columns
SqlWriter layer_lithology_select_list();
SqlWriter directional_data_select_list();
// borehole_id, log_id, name, description, unit
SqlWriter log_info_select_list();
// borehole_id, name, description, unit
SqlWriter log_description_select_list();
// the table's own order: log_id, borehole_id, name, description, unit
SqlWriter log_info_table_columns();
SqlWriter log_value_select_list();
SqlWriter log_statistics_select_list();
SqlWriter lithology_texture_select_list();

// FIRST_VALUE(value) OVER (PARTITION BY partition ORDER BY language ASC|DESC)
SqlWriter first_value_window(const Column& value, const Column& partition, const Column& language,
                             OrderDirection direction);

// A bound NULL of type double precision: a record field that the database does not hold.
SqlWriter placeholder();

}  // namespace tvk::db
