/*
 * Builds protobuf messages from datastore records, moving most texts across instead of copying
 * them. Optional parts of a record are tested first and stay unset in the message when absent.
 * Borehole and layer-with-path conversions are thin wrappers around functions that fill an
 * existing message, and layers, metadata and translations go through shared helpers, so a change
 * to a helper reaches several replies.
 */
#include "server/handlers/reply_conversion.h"

namespace tvk::handlers {
namespace {

// Counts whole days at 86,400 seconds and adds the time within the day. Nanoseconds always count
// forward, also before 1970: half a second before the epoch is day -1 with 86,399 seconds, which
// gives seconds -1 and nanos 500,000,000.
void set_timestamp(google::protobuf::Timestamp& t, const Date& date, std::int64_t seconds_of_day, std::int32_t nanos) {
  t.set_seconds(days_since_epoch(date) * 86'400 + seconds_of_day);
  t.set_nanos(nanos);
}

// Serves every metadata list, whatever its category enum. An absent list and an empty one both add
// no fields.
template <class Category, class Fields>
void metadata_to_fields(datastore::MetadataList<Category> entries, Fields& fields) {
  if (!entries) return;
  fields.Reserve(static_cast<int>(entries->size()));
  for (auto& entry : *entries) {
    auto* field = fields.Add();
    *field->mutable_label() = std::move(entry.label);
    // Only an entry with a value gets the submessage, so a reader can tell a label without a value
    // by has_value().
    if (entry.value) *field->mutable_value() = metadata_value_to_message(std::move(*entry.value));
    // The enum's number is what is sent, so renumbering a category changes the replies. Order and
    // repeats are kept.
    for (auto category : entry.positions) field->add_positions(static_cast<std::int32_t>(category));
  }
}

// Assigns by key, so a text already stored under the same key is replaced.
template <class Map>
void move_translations(datastore::TranslationMap from, Map& to) {
  for (auto& [key, text] : from) to[key] = std::move(text);
}

// Expects an empty message: the lists are appended to, and optional fields are written only when
// present, so old content would otherwise survive. The callers either pass a new message or clear
// it first.
void fill_layer_message(datastore::LayerRecord r, tvk_borehole::Layer& m) {
  *m.mutable_borehole_id() = std::move(r.borehole_id);
  *m.mutable_id() = std::move(r.id);
  m.set_depth_from(r.depth_from);
  m.set_depth_to(r.depth_to);
  if (r.vertical_depth_from) m.set_vertical_depth_from(*r.vertical_depth_from);
  if (r.vertical_depth_to) m.set_vertical_depth_to(*r.vertical_depth_to);
  if (r.stratigraphy) {
    // Asking for the mutable submessage already marks it as present, so this must stay inside the
    // test.
    auto* s = m.mutable_stratigraphy();
    *s->mutable_key() = std::move(r.stratigraphy->key);
    *s->mutable_color() = std::move(r.stratigraphy->color);
  }
  m.mutable_lithologies()->Reserve(static_cast<int>(r.lithologies.size()));
  // Parts are sent in the record's order; they are not sorted by rank.
  for (auto& l : r.lithologies) {
    auto* part = m.add_lithologies();
    part->set_rank(l.litho_rank);
    *part->mutable_key() = std::move(l.key);
    metadata_to_fields(std::move(l.metadata), *part->mutable_metadata());
  }
  for (auto& k : r.dominant_lithology_keys) m.add_dominant_lithology_keys(std::move(k));
  metadata_to_fields(std::move(r.metadata), *m.mutable_metadata());
  for (auto& k : r.main_lithology_keys) m.add_main_lithology_keys(std::move(k));
}

}  // namespace

// Sets exactly one field, chosen by the type the value holds. Only a link goes further, since its
// label is itself a metadata value.
tvk_borehole::MetadataFieldValue metadata_value_to_message(MetadataValue value) {
  tvk_borehole::MetadataFieldValue m;
  std::visit(
      [&](auto&& v) {
        using V = std::decay_t<decltype(v)>;
        // The types are compared exactly, with no conversions, so a bool cannot end up in the
        // integer field.
        if constexpr (std::is_same_v<V, std::int64_t>) {
          m.set_integer_value(v);
        } else if constexpr (std::is_same_v<V, double>) {
          m.set_float_value(v);
        } else if constexpr (std::is_same_v<V, bool>) {
          m.set_bool_value(v);
        } else if constexpr (std::is_same_v<V, TranslatableString>) {
          *m.mutable_translatable_string() = std::move(v.text);
        } else if constexpr (std::is_same_v<V, LiteralString>) {
          *m.mutable_literal_string() = std::move(v.text);
        } else if constexpr (std::is_same_v<V, Timestamp>) {
          set_timestamp(*m.mutable_timestamp(), v.date, v.hour * 3'600 + v.minute * 60 + v.second,
                        static_cast<std::int32_t>(v.nanosecond));
        } else if constexpr (std::is_same_v<V, Date>) {
          // A plain date is sent as midnight at the start of that day.
          set_timestamp(*m.mutable_date(), v, 0, 0);
        } else {
          // Takes whatever type is left, and compiles only if it has an href and a label. A new
          // kind of value needs its own branch above.
          auto* link = m.mutable_link();
          *link->mutable_href() = std::move(v.href);
          // The label is converted by the same function, to any depth of nesting; a null label
          // ends the recursion and stays unset.
          if (v.label) *link->mutable_label() = metadata_value_to_message(std::move(*v.label));
        }
      },
      std::move(value.content));
  return m;
}

// Writes every field without a condition, empty and zero values included, which is why a reused
// message needs no clearing. A field added here under a condition would break that.
void fill_borehole_message(datastore::BoreholeRecord r, tvk_borehole::Borehole& m) {
  *m.mutable_id() = std::move(r.id);
  m.set_northing(r.northing);
  m.set_easting(r.easting);
  m.set_elevation(r.elevation);
  *m.mutable_srs() = std::move(r.srs);
  m.set_total_length(r.total_length);
}

tvk_borehole::Borehole borehole_to_message(datastore::BoreholeRecord r) {
  tvk_borehole::Borehole m;
  fill_borehole_message(std::move(r), m);
  return m;
}

// The new message meets the filler's need for an empty one.
tvk_borehole::Layer layer_to_message(datastore::LayerRecord r) {
  tvk_borehole::Layer m;
  fill_layer_message(std::move(r), m);
  return m;
}

void fill_layer_with_path_message(LayerWithPathRecord r, tvk_borehole::LayerWithPath& m) {
  // The lists below are appended to; a cleared message keeps their room for the next record.
  m.Clear();
  fill_layer_message(std::move(r.layer), *m.mutable_layer());
  m.mutable_path()->Reserve(static_cast<int>(r.path.size()));
  for (const auto& p : r.path) {
    auto* q = m.add_path();
    q->set_x(p.x);
    q->set_y(p.y);
    q->set_z(p.z);
  }
}

tvk_borehole::LayerWithPath layer_with_path_to_message(LayerWithPathRecord r) {
  tvk_borehole::LayerWithPath m;
  fill_layer_with_path_message(std::move(r), m);
  return m;
}

tvk_borehole::BoreholeMetadata borehole_metadata_to_message(datastore::BoreholeMetadataRecord r) {
  tvk_borehole::BoreholeMetadata m;
  *m.mutable_borehole_id() = std::move(r.borehole_id);
  metadata_to_fields(std::move(r.metadata), *m.mutable_fields());
  return m;
}

// A missing long or short name stays unset; the other is still sent.
tvk_borehole::BoreholeTranslation borehole_translation_to_message(datastore::BoreholeTranslation r) {
  tvk_borehole::BoreholeTranslation m;
  *m.mutable_borehole_id() = std::move(r.borehole_id);
  if (r.long_name) *m.mutable_long_name() = std::move(*r.long_name);
  if (r.short_name) *m.mutable_short_name() = std::move(*r.short_name);
  move_translations(std::move(r.metadata_translations), *m.mutable_metadata_translations());
  return m;
}

tvk_borehole::LayerTranslation layer_translation_to_message(datastore::LayerTranslation r) {
  tvk_borehole::LayerTranslation m;
  *m.mutable_layer_id() = std::move(r.layer_id);
  m.mutable_lithologies()->Reserve(static_cast<int>(r.lithologies.size()));
  for (auto& l : r.lithologies) {
    auto* part = m.add_lithologies();
    part->set_rank(l.rank);
    if (l.percentage) *part->mutable_percentage() = std::move(*l.percentage);
    move_translations(std::move(l.metadata_translations), *part->mutable_metadata_translations());
  }
  move_translations(std::move(r.metadata_translations), *m.mutable_metadata_translations());
  return m;
}

tvk_borehole::ClassificationEntry classification_entry_to_message(datastore::ClassificationEntry r) {
  tvk_borehole::ClassificationEntry m;
  *m.mutable_key() = std::move(r.key);
  if (r.long_name) *m.mutable_long_name() = std::move(*r.long_name);
  if (r.short_name) *m.mutable_short_name() = std::move(*r.short_name);
  return m;
}

// Texture and colour are independent: a record with only a colour sets short_name and leaves
// long_name unset.
tvk_borehole::ClassificationEntry lithology_texture_to_message(datastore::LithologyTexture r) {
  tvk_borehole::ClassificationEntry m;
  *m.mutable_key() = std::move(r.key);
  if (r.texture) *m.mutable_long_name() = std::move(*r.texture);
  if (r.color) *m.mutable_short_name() = std::move(*r.color);
  return m;
}

}  // namespace tvk::handlers
