/*
 * Feeds hand-built records to the converters and checks the resulting messages, without a
 * datastore. Besides the values, the tests pin down what must stay unset, the order of lists and
 * the numbers sent for enums and times, since those are what a client reads.
 */
#include "server/handlers/reply_conversion.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tvk::handlers {
namespace {

using ::testing::ElementsAre;

// The record is initialised by position, with northing before easting. The two differ, so a swap
// would show, and all the numbers are exact in binary, so plain equality works.
TEST(ReplyConversion, BoreholeFieldForField) {
  auto m = borehole_to_message({"B1", 5649824.5, 500000.25, 312.0, "EPSG:25832", 120.5});
  EXPECT_EQ(m.id(), "B1");
  EXPECT_EQ(m.northing(), 5649824.5);
  EXPECT_EQ(m.easting(), 500000.25);
  EXPECT_EQ(m.elevation(), 312.0);
  EXPECT_EQ(m.srs(), "EPSG:25832");
  EXPECT_EQ(m.total_length(), 120.5);
}

// One message carries three records in turn. The full record comes first and the blank one second,
// so a text or number left behind would make the bytes differ from those of a new message.
TEST(ReplyConversion, AReusedBoreholeMessageKeepsNothingOfTheRecordBefore) {
  const datastore::BoreholeRecord records[] = {
      {"a-rather-long-borehole-identifier", 1.5, 2.5, 3.5, "EPSG:2056", 4.5},
      {"", 0, 0, 0, "", 0},
      {"B2", -0.0, 7, 0, "EPSG:25832", 0},
  };
  tvk_borehole::Borehole reused;
  for (const auto& record : records) {
    // The record is copied into the call, so it is still whole for the second conversion.
    fill_borehole_message(record, reused);
    EXPECT_EQ(reused.SerializeAsString(), borehole_to_message(record).SerializeAsString()) << record.id;
  }
}

// Absent optional parts must read as not present, rather than as present with a zero or empty
// value.
TEST(ReplyConversion, LayerWithoutLithologiesOrStratigraphy) {
  datastore::LayerRecord r;
  r.borehole_id = "B1";
  r.id = "L1";
  r.depth_from = 0;
  r.depth_to = 2.5;
  auto m = layer_to_message(std::move(r));
  EXPECT_EQ(m.borehole_id(), "B1");
  EXPECT_EQ(m.id(), "L1");
  EXPECT_EQ(m.depth_to(), 2.5);
  EXPECT_FALSE(m.has_stratigraphy());
  EXPECT_FALSE(m.has_vertical_depth_from());
  EXPECT_FALSE(m.has_vertical_depth_to());
  EXPECT_EQ(m.lithologies_size(), 0);
  EXPECT_EQ(m.dominant_lithology_keys_size(), 0);
  EXPECT_EQ(m.main_lithology_keys_size(), 0);
  EXPECT_EQ(m.metadata_size(), 0);
}

// Sand has rank 2 and stands before clay with rank 1, so sorting by rank would fail the test.
TEST(ReplyConversion, LayerCarriesOrderKeysStratigraphyAndMetadataPositions) {
  datastore::LayerRecord r;
  r.borehole_id = "B1";
  r.id = "L2";
  r.depth_from = 2.5;
  r.depth_to = 7;
  // Only the upper vertical depth is given, to show that the two are set independently.
  r.vertical_depth_from = 300;
  r.stratigraphy = datastore::LayerStratigraphy{"Q", "#ffcc00"};
  datastore::LayerLithologyRecord sand;
  sand.litho_rank = 2;
  sand.key = "sand";
  sand.percentage = 60;
  sand.metadata = std::vector<datastore::MetadataEntry<datastore::LayerLithologyMetadataCategory>>{
      {"grain",
       std::nullopt,
       {datastore::LayerLithologyMetadataCategory::Metadata, datastore::LayerLithologyMetadataCategory::Metadata}}};
  datastore::LayerLithologyRecord clay;
  clay.litho_rank = 1;
  clay.key = "clay";
  r.lithologies = {sand, clay};
  r.dominant_lithology_keys = {"sand"};
  r.main_lithology_keys = {"sand"};
  r.metadata = std::vector<datastore::MetadataEntry<datastore::LayerMetadataCategory>>{
      {"colour",
       std::nullopt,
       {datastore::LayerMetadataCategory::Lithology, datastore::LayerMetadataCategory::Metadata}}};

  auto m = layer_to_message(std::move(r));
  EXPECT_EQ(m.vertical_depth_from(), 300);
  EXPECT_FALSE(m.has_vertical_depth_to());
  EXPECT_EQ(m.stratigraphy().key(), "Q");
  EXPECT_EQ(m.stratigraphy().color(), "#ffcc00");
  ASSERT_EQ(m.lithologies_size(), 2);
  EXPECT_EQ(m.lithologies(0).key(), "sand");
  EXPECT_EQ(m.lithologies(0).rank(), 2);
  ASSERT_EQ(m.lithologies(0).metadata_size(), 1);
  // The same category given twice is sent twice, as its number 0.
  EXPECT_THAT(m.lithologies(0).metadata(0).positions(), ElementsAre(0, 0));
  EXPECT_EQ(m.lithologies(1).metadata_size(), 0);
  EXPECT_THAT(m.dominant_lithology_keys(), ElementsAre("sand"));
  EXPECT_THAT(m.main_lithology_keys(), ElementsAre("sand"));
  ASSERT_EQ(m.metadata_size(), 1);
  EXPECT_EQ(m.metadata(0).label(), "colour");
  // The numbers follow the order of the record's positions, Lithology as 2 and then Metadata as 0,
  // not their numeric order.
  EXPECT_THAT(m.metadata(0).positions(), ElementsAre(2, 0));
  EXPECT_FALSE(m.metadata(0).has_value());
}

// Covers each kind of value, including a link whose label is a date.
TEST(ReplyConversion, MetadataValuesGoToTheirOwnFields) {
  using V = MetadataValue;
  EXPECT_EQ(metadata_value_to_message(V{std::int64_t{-7}}).integer_value(), -7);
  EXPECT_EQ(metadata_value_to_message(V{2.5}).float_value(), 2.5);
  EXPECT_TRUE(metadata_value_to_message(V{true}).bool_value());
  // A literal string goes to tag 4, a translatable one to tag 5.
  EXPECT_EQ(metadata_value_to_message(V{LiteralString{"Bohr AG"}}).literal_string(), "Bohr AG");
  EXPECT_EQ(metadata_value_to_message(V{TranslatableString{"purpose"}}).translatable_string(), "purpose");

  auto day = metadata_value_to_message(V{Date{1970, 1, 2}});
  EXPECT_EQ(day.date().seconds(), 86'400);
  EXPECT_EQ(day.date().nanos(), 0);
  // The day before the epoch must come out negative, not clamped to zero.
  EXPECT_EQ(metadata_value_to_message(V{Date{1969, 12, 31}}).date().seconds(), -86'400);
  auto stamp = metadata_value_to_message(V{Timestamp{Date{2000, 1, 1}, 12, 30, 15, 250}});
  // 10,957 days from 1970 to 2000 make 946,684,800 seconds, and 12:30:15 adds 45,015.
  EXPECT_EQ(stamp.timestamp().seconds(), 946'729'815);
  EXPECT_EQ(stamp.timestamp().nanos(), 250);

  // The link owns its label through a unique pointer, so the value can only be moved into the
  // call.
  auto link = metadata_value_to_message(V{Link{"https://example.org", std::make_unique<V>(V{Date{1970, 1, 2}})}});
  EXPECT_EQ(link.link().href(), "https://example.org");
  EXPECT_EQ(link.link().label().date().seconds(), 86'400);
  // A null label must leave the field unset and must not be followed.
  EXPECT_FALSE(metadata_value_to_message(V{Link{"x", nullptr}}).link().has_label());
}

// Coordinates pass through unchanged, negative ones included, and a record without points gives an
// empty path.
TEST(ReplyConversion, LayerWithPathKeepsThePointsInOrder) {
  LayerWithPathRecord r;
  r.layer.id = "L1";
  r.path = {{0, 0, 0}, {1.5, -2, -10}};
  auto m = layer_with_path_to_message(std::move(r));
  EXPECT_EQ(m.layer().id(), "L1");
  ASSERT_EQ(m.path_size(), 2);
  EXPECT_EQ(m.path(1).x(), 1.5);
  EXPECT_EQ(m.path(1).y(), -2);
  EXPECT_EQ(m.path(1).z(), -10);

  LayerWithPathRecord empty;
  EXPECT_EQ(layer_with_path_to_message(std::move(empty)).path_size(), 0);
}

}  // namespace
}  // namespace tvk::handlers
