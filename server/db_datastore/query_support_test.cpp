// The stored metadata documents as the queries read them, without a database.
#include "server/db_datastore/query_support.h"

#include <gtest/gtest.h>

#include "helpers/log/log.h"

namespace tvk::datastore {
namespace {

TEST(MetadataColumn, NullIsAbsentAndADocumentIsReadAsItsEntries) {
  log::ScopedCapture capture;
  EXPECT_FALSE(decode_metadata<BoreholeMetadataCategory>(std::nullopt).has_value());

  auto empty = decode_metadata<BoreholeMetadataCategory>(std::string("[]"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  auto one = decode_metadata<LayerMetadataCategory>(std::string(R"([{"label":"x"}])"));
  ASSERT_TRUE(one.has_value());
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(one->front().label, "x");

  // A value its reader cannot decode, though PostgreSQL took it as JSON: no entries, no warning.
  auto undecodable =
      decode_metadata<BoreholeMetadataCategory>(std::string(R"([{"label":"a","type":"float","value":1e400}])"));
  ASSERT_TRUE(undecodable.has_value());
  EXPECT_TRUE(undecodable->empty());
  EXPECT_TRUE(capture.events_of("tvk_borehole_core::types").empty());
}

}  // namespace
}  // namespace tvk::datastore
