// Boreholes of one call moved into a client's reference system, and their messages.
#include "server/handlers/boreholes_in_srs.h"

#include <gtest/gtest.h>

#include "core/memory_size.h"
#include "helpers/gdal/transformation.h"

namespace tvk::handlers {
namespace {

// Sets only the fields that the transformation and the message checks below look at; the others
// keep their defaults.
datastore::BoreholeRecord borehole(std::string id, std::string srs, double easting, double northing) {
  datastore::BoreholeRecord b;
  b.id = std::move(id);
  b.srs = std::move(srs);
  b.easting = easting;
  b.northing = northing;
  return b;
}

// Web Mercator's point of 10° E, 50° N.
datastore::BoreholeRecord web_mercator(std::string id) {
  return borehole(std::move(id), "EPSG:3857", 1113194.9079327357, 6446275.841017158);
}

TEST(BoreholesInSrs, TheClientsTextIsGivenToEachBoreholeOnlyAsItGoesOut) {
  // The longest text GDAL takes from a client, over many boreholes: a copy in each would hold
  // 32 MiB here.
  std::string srs = "EPSG:4326";
  // Trailing spaces make the text long while it still names EPSG:4326, so the transformation must
  // succeed as it does for the short text.
  srs.resize(gdal::longest_client_srs_text, ' ');
  std::vector<datastore::BoreholeRecord> boreholes;
  for (int i = 0; i < 1000; ++i) boreholes.push_back(web_mercator("B" + std::to_string(i)));
  // Measured before the vector is moved away, since nothing can be read from it afterwards.
  const std::size_t held = heap_bytes(boreholes);

  auto moved = transform_boreholes(std::move(boreholes), srs);
  ASSERT_TRUE(moved) << moved.error().error_message();
  // Equality is the point of the test: one stored copy of the long text in any record would raise
  // the sum.
  EXPECT_EQ(heap_bytes(*moved), held);
  for (auto& record : *moved) {
    tvk_borehole::Borehole message;
    fill_borehole_in_srs(std::move(record), srs, message);
    ASSERT_EQ(message.srs(), srs);
    // Easting carries the longitude and northing the latitude, whatever axis order EPSG:4326
    // itself defines.
    EXPECT_NEAR(message.easting(), 10, 1e-9);
    EXPECT_NEAR(message.northing(), 50, 1e-9);
  }
}

TEST(BoreholesInSrs, MessagesCarryTheRequestedTextUnlessItIsEmpty) {
  // Each row gives the requested text, the text expected in the message and the expected position.
  // The empty text leaves both the stored text and the position as they were.
  struct Case {
    const char* srs;
    const char* want_srs;
    double easting, northing;
  } cases[] = {
      {"", "EPSG:3857", 1113194.9079327357, 6446275.841017158},
      {"EPSG:3857", "EPSG:3857", 1113194.9079327357, 6446275.841017158},
      {"EPSG:4326", "EPSG:4326", 10, 50},
      {"epsg:3857", "epsg:3857", 1113194.9079327357, 6446275.841017158},  // another text, the same system
  };
  for (const auto& c : cases) {
    // Names the row in a failure's output, as all rows run through the same checks.
    SCOPED_TRACE(c.srs);
    std::vector<datastore::BoreholeRecord> one;
    one.push_back(web_mercator("B1"));
    auto moved = transform_boreholes(std::move(one), c.srs);
    ASSERT_TRUE(moved) << moved.error().error_message();
    // Must end the test on a mismatch, because front() of an empty vector is undefined.
    ASSERT_EQ(moved->size(), 1u);
    tvk_borehole::Borehole message;
    fill_borehole_in_srs(std::move(moved->front()), c.srs, message);
    EXPECT_EQ(message.id(), "B1");
    EXPECT_EQ(message.srs(), c.want_srs);
    EXPECT_NEAR(message.easting(), c.easting, 1e-6);
    EXPECT_NEAR(message.northing(), c.northing, 1e-6);
  }
}

}  // namespace
}  // namespace tvk::handlers
