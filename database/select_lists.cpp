/*
 * Builds the text between SELECT and FROM for each kind of record. Most lists are plain column
 * names joined by columns(); others add DISTINCT ON, aggregates or bound NULLs that hold a
 * position open. Decoders read by position, so adding, removing or moving a column here requires
 * the same change in the matching decoder.
 */
#include "database/select_lists.h"

#include <initializer_list>

#include "database/schema.h"

namespace tvk::db {
namespace {

namespace s = schema;

SqlWriter columns(std::initializer_list<const Column*> list) {
  SqlWriter w;
  bool first = true;
  for (const Column* c : list) {
    if (!first) w.text(", ");
    w.column(*c);
    first = false;
  }
  return w;
}

}  // namespace

SqlWriter placeholder() {
  // Each call binds a parameter of its own, so the five placeholders of a layer row use five
  // parameter numbers.
  SqlWriter w;
  w.bind(BindValue::null(SqlType::Float8));
  return w;
}

SqlWriter borehole_select_list() {
  return columns({&s::boreholes::id, &s::boreholes::northing, &s::boreholes::easting, &s::boreholes::elevation,
                  &s::boreholes::srs, &s::boreholes::total_length});
}

SqlWriter layer_select_list() {
  SqlWriter w("DISTINCT ON (");
  // No comma may follow the closing parenthesis: DISTINCT ON (...) is a prefix, and the list
  // proper starts after it, repeating the two key columns.
  w.append(columns({&s::layers::borehole_id, &s::layers::layer_id})).text(")");
  w.append(columns({&s::layers::borehole_id, &s::layers::layer_id, &s::layers::depth_from, &s::layers::depth_to}));
  // Placeholders fill positions 5 and 6 here and 9 to 11 below, around the stratigraphy key and
  // color at 7 and 8; metadata is column 12.
  w.text(", ").append(placeholder()).text(", ").append(placeholder()).text(", ");
  w.append(columns({&s::stratigraphy::key, &s::stratigraphy::color}));
  for (int i = 0; i < 3; ++i) w.text(", ").append(placeholder());
  w.text(", ").column(s::layers::metadata);
  return w;
}

SqlWriter layer_lithology_select_list() {
  namespace ll = s::layer_lithologies;
  SqlWriter w("DISTINCT ON (");
  w.append(columns({&ll::litho_rank, &ll::layer_id})).text(")");
  w.append(columns({&ll::litho_rank, &ll::layer_id, &ll::key, &ll::percentage, &ll::percentage_from, &ll::percentage_to,
                    &ll::metadata}));
  return w;
}

SqlWriter directional_data_select_list() {
  namespace d = s::directional_data;
  return columns({&d::borehole_id, &d::depth_from, &d::depth_to, &d::azimuth, &d::inclination, &d::measured_depth,
                  &d::dx, &d::dy, &d::tvd});
}

SqlWriter log_info_select_list() {
  namespace i = s::borehole_log_info;
  return columns({&i::borehole_id, &i::log_id, &i::name, &i::description, &i::unit});
}

SqlWriter log_description_select_list() {
  namespace i = s::borehole_log_info;
  return columns({&i::borehole_id, &i::name, &i::description, &i::unit});
}

SqlWriter log_info_table_columns() {
  namespace i = s::borehole_log_info;
  return columns({&i::log_id, &i::borehole_id, &i::name, &i::description, &i::unit});
}

SqlWriter log_value_select_list() {
  namespace v = s::borehole_log_value;
  return columns({&v::value_id, &v::depth, &v::value, &v::log_id});
}

SqlWriter log_statistics_select_list() {
  namespace i = s::borehole_log_info;
  // Plain columns beside min and max oblige the statement to group by name, description and unit.
  SqlWriter w = columns({&i::name, &i::description, &i::unit});
  w.text(", min(").column(s::borehole_log_value::value).text("), max(").column(s::borehole_log_value::value);
  w.text(")");
  return w;
}

SqlWriter lithology_texture_select_list() {
  return columns({&s::lithologies::key, &s::lithologies::texture, &s::lithologies::color});
}

// With ORDER BY, the default window frame starts at the partition's first row, so each row of a
// partition gets the same value. That value is NULL if the first language's is; later languages
// are not tried.
SqlWriter first_value_window(const Column& value, const Column& partition, const Column& language,
                             OrderDirection direction) {
  SqlWriter w("FIRST_VALUE(");
  w.column(value).text(") OVER (PARTITION BY ").column(partition).text(" ORDER BY ").column(language);
  // Wrapping both literals keeps the conditional's type SqlText; bare ones would decay to const
  // char pointers.
  w.text(direction == OrderDirection::Desc ? SqlText(" DESC)") : SqlText(" ASC)"));
  return w;
}

}  // namespace tvk::db
