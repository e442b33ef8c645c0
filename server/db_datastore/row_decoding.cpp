/*
 * Turns result rows into records by column position, so each decoder is tied to the select list
 * whose order it reads: decode_layer to the twelve columns of layers_statement, for instance.
 * TVK_ASSIGN leaves the decoder at the first column that fails, and the half-filled local record
 * is dropped with it. A column added or moved in a statement needs the same change in the indexes
 * here.
 */
#include "server/db_datastore/row_decoding.h"

#include "server/db_datastore/metadata_decoding.h"

// Assigns the value of a Result to `target`, or returns its error from the enclosing function.
#define TVK_ASSIGN(target, expr)                                \
  do {                                                          \
    auto tvk_r_ = (expr);                                       \
    if (!tvk_r_) return unexpected(std::move(tvk_r_).error()); \
    target = std::move(*tvk_r_);                                \
  } while (false)

namespace tvk::datastore {

Result<BoreholeRecord> decode_borehole(const port::Rows& rows, int row) {
  BoreholeRecord b;
  TVK_ASSIGN(b.id, rows.text(row, 0));
  TVK_ASSIGN(b.northing, rows.float8(row, 1));
  TVK_ASSIGN(b.easting, rows.float8(row, 2));
  TVK_ASSIGN(b.elevation, rows.float8(row, 3));
  TVK_ASSIGN(b.srs, rows.text(row, 4));
  TVK_ASSIGN(b.total_length, rows.float8(row, 5));
  return b;
}

Result<LayerRecord> decode_layer(const port::Rows& rows, int row) {
  LayerRecord l;
  TVK_ASSIGN(l.borehole_id, rows.text(row, 0));
  TVK_ASSIGN(l.id, rows.text(row, 1));
  TVK_ASSIGN(l.depth_from, rows.float8(row, 2));
  TVK_ASSIGN(l.depth_to, rows.float8(row, 3));
  // Columns 4, 5, 8, 9 and 10 are placeholders the record fills later.
  if (!rows.is_null(row, 6) && !rows.is_null(row, 7)) {
    // The stratigraphy comes from an outer join, so a layer without a match has null in both
    // columns and keeps `stratigraphy` unset. One null of the two is enough for that.
    LayerStratigraphy s;
    TVK_ASSIGN(s.key, rows.text(row, 6));
    TVK_ASSIGN(s.color, rows.text(row, 7));
    l.stratigraphy = std::move(s);
  }
  // Metadata is column 11, not 6, because the placeholders keep their positions in the row. The
  // template argument picks the categories that belong to layers.
  TVK_ASSIGN(l.metadata, decode_metadata<LayerMetadataCategory>(rows.raw(row, 11)));
  return l;
}

Result<LayerLithologyRecord> decode_layer_lithology(const port::Rows& rows, int row) {
  LayerLithologyRecord l;
  TVK_ASSIGN(l.litho_rank, rows.int4(row, 0));
  TVK_ASSIGN(l.layer_id, rows.text(row, 1));
  TVK_ASSIGN(l.key, rows.text(row, 2));
  // The share and its two bounds are read independently and no combination is refused here;
  // ShareFormatter::format gives text only for a share alone or for both bounds alone.
  TVK_ASSIGN(l.percentage, rows.optional_float8(row, 3));
  TVK_ASSIGN(l.percentage_from, rows.optional_float8(row, 4));
  TVK_ASSIGN(l.percentage_to, rows.optional_float8(row, 5));
  TVK_ASSIGN(l.metadata, decode_metadata<LayerLithologyMetadataCategory>(rows.raw(row, 6)));
  return l;
}

Result<DirectionalData> decode_directional_data(const port::Rows& rows, int row) {
  DirectionalData d;
  TVK_ASSIGN(d.borehole_id, rows.text(row, 0));
  TVK_ASSIGN(d.depth_from, rows.optional_float8(row, 1));
  TVK_ASSIGN(d.depth_to, rows.optional_float8(row, 2));
  TVK_ASSIGN(d.azimuth, rows.optional_float8(row, 3));
  TVK_ASSIGN(d.inclination, rows.optional_float8(row, 4));
  TVK_ASSIGN(d.measured_depth, rows.optional_float8(row, 5));
  TVK_ASSIGN(d.dx, rows.optional_float8(row, 6));
  TVK_ASSIGN(d.dy, rows.optional_float8(row, 7));
  TVK_ASSIGN(d.tvd, rows.optional_float8(row, 8));
  return d;
}

}  // namespace tvk::datastore
