/*
 * Checks how borehole records are converted between spatial reference systems, both by
 * transform_points_to_srs, which keeps nothing, and by transform_points_to_srs_cached, which keeps
 * its results in a TransformationCache. The tests build a record with borehole(), convert it and
 * compare coordinates, the srs text or the exact error message. For the cache, size() counts the
 * transformations that could be built and attempts() also counts the pairs that failed. GDAL's own
 * messages are expected in the log, so two tests capture it before they make the first call.
 */
#include "helpers/gdal/transformation.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "helpers/gdal/testing/gdal_test_environment.h"
#include "helpers/log/log.h"

namespace tvk::gdal {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The datastore's borehole record, as far as the transformation is concerned.
struct Record {
  std::string id;
  // borehole() fills this aggregate by position. Swapping two of these doubles would still compile
  // and would exchange the coordinates without notice.
  double northing = 0;
  double easting = 0;
  double elevation = 0;
  std::string srs;
  double total_length = 0;
};

// Takes easting before northing, while Record holds northing first, so the initialiser crosses
// them over: borehole("EPSG:4326", 10, 50) has easting 10 and northing 50. The id, elevation and
// length are fixed, so a test can see that they come through a conversion unchanged.
Record borehole(std::string srs, double easting, double northing) {
  return Record{"BH-1", northing, easting, 432.5, std::move(srs), 120.25};
}

// EPSG:4326 officially puts latitude first. These records keep longitude in easting and latitude
// in northing, and a conversion that followed the official order would give quite different
// numbers here.
TEST(Transformation, KnownPointsInTraditionalGisOrder) {
  auto web = transform_points_to_srs(borehole("EPSG:4326", 10, 50), "EPSG:3857");
  ASSERT_TRUE(web) << web.error().message;
  // Web Mercator's easting is the longitude in radians times 6378137: 10 degrees are 0.174532925,
  // which gives 1113194.9079.
  EXPECT_NEAR(web->easting, 1113194.9079327357, 1e-6);
  EXPECT_NEAR(web->northing, 6446275.841017158, 1e-6);
  EXPECT_EQ(web->srs, "EPSG:3857");
  EXPECT_EQ(web->id, "BH-1");
  EXPECT_EQ(web->elevation, 432.5);
  EXPECT_EQ(web->total_length, 120.25);

  auto utm = transform_points_to_srs(borehole("EPSG:4326", 9, 51), "EPSG:25832");
  ASSERT_TRUE(utm) << utm.error().message;
  // 9 degrees east is the central meridian of UTM zone 32, where the easting equals the false
  // easting of 500000.
  EXPECT_NEAR(utm->easting, 500000.000, 1e-3);
  EXPECT_NEAR(utm->northing, 5649824.888, 1e-3);

  // A vertical axis in the target changes nothing of the elevation.
  auto three_d = transform_points_to_srs(borehole("EPSG:25832", 500000, 5649824.888), "EPSG:4979");
  ASSERT_TRUE(three_d) << three_d.error().message;
  // The way back yields degrees, so the tolerance is much smaller than for metres: 1e-8 degrees is
  // about a millimetre on the ground.
  EXPECT_NEAR(three_d->easting, 9, 1e-8);
  EXPECT_NEAR(three_d->northing, 51, 1e-8);
  EXPECT_EQ(three_d->elevation, 432.5);
}

TEST(Transformation, EmptyOrEqualTargetLeavesTheRecordAlone) {
  // A source GDAL cannot read shows that GDAL is not asked.
  for (const std::string target : {"", "not a reference system"}) {
    auto r = transform_points_to_srs(borehole("not a reference system", 1.5, 2.5), target);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->srs, "not a reference system");
    EXPECT_EQ(r->easting, 1.5);
    EXPECT_EQ(r->northing, 2.5);
    TransformationCache cache;
    EXPECT_TRUE(transform_points_to_srs_cached(cache, borehole("not a reference system", 1.5, 2.5), target));
    // A pair that failed would leave the size at 0 too. It takes the success in the line above to
    // show that no transformation was needed.
    EXPECT_EQ(cache.size(), 0u);
  }
}

// Source and target are compared as plain text. "epsg:3857" therefore goes through GDAL although
// it means the same system, and the result carries the spelling that was asked for.
TEST(Transformation, TextsDifferingInCaseAreNotEqual) {
  auto r = transform_points_to_srs(borehole("EPSG:3857", 1113194.9079327357, 6446275.841017158), "epsg:3857");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->srs, "epsg:3857");
  // The coordinates were recomputed rather than copied, hence a tolerance here and not the exact
  // comparison used for an untouched record.
  EXPECT_NEAR(r->easting, 1113194.9079327357, 1e-6);
  EXPECT_NEAR(r->northing, 6446275.841017158, 1e-6);
}

// A system with an authority code is named by that code. A PROJ string has none, so the name is
// PROJ text, of which only the start is compared because GDAL may write the remaining parameters
// in its own way.
TEST(Transformation, NamesAreAuthorityCodesOrProjStrings) {
  auto t = make_transformation("EPSG:4326", "+proj=utm +zone=32 +ellps=GRS80 +units=m +no_defs");
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ(t->source_name(), "EPSG:4326");
  EXPECT_THAT(t->target_name(), StartsWith("+proj=utm +zone=32"));
}

// Even and odd rounds use different sources, so the two pairs alternate. A cache that remembered
// just the last pair would give right coordinates but could not end with two entries.
TEST(TransformationCache, OneTransformationPerDistinctSourceText) {
  TransformationCache cache;
  for (int i = 0; i < 100; ++i) {
    const bool geographic = i % 2 == 0;
    Record in = geographic ? borehole("EPSG:4326", 9, 51) : borehole("EPSG:25832", 500000, 5649824.888);
    auto out = transform_points_to_srs_cached(cache, in, "EPSG:3857");
    ASSERT_TRUE(out) << out.error().message;
    auto once = transform_points_to_srs(in, "EPSG:3857");
    ASSERT_TRUE(once);
    // Compared exactly: a reused transformation must give the same result as one built afresh for
    // this record, whatever was converted with it before.
    EXPECT_EQ(out->easting, once->easting);
    EXPECT_EQ(out->northing, once->northing);
    EXPECT_EQ(out->srs, "EPSG:3857");
  }
  EXPECT_EQ(cache.size(), 2u);
}

TEST(TransformationErrors, UnknownSystemsAreNotCachedAndReportedEachTime) {
  TransformationCache cache;
  for (int i = 0; i < 3; ++i) {
    auto bad_target = transform_points_to_srs_cached(cache, borehole("EPSG:4326", 9, 51), "EPSG:999999");
    ASSERT_FALSE(bad_target);
    // The number is GDAL's OGRErr value. Here 6 (OGRERR_FAILURE) stands for a well-formed EPSG
    // code that is not in the database, and 5 (OGRERR_CORRUPT_DATA) below for a text in no known
    // form.
    EXPECT_EQ(bad_target.error().message, "OGR method 'OSRSetFromUserInput' returned error: '6'");
  }
  auto bad_source = transform_points_to_srs_cached(cache, borehole("no such system", 9, 51), "EPSG:4326");
  ASSERT_FALSE(bad_source);
  EXPECT_EQ(bad_source.error().message, "OGR method 'OSRSetFromUserInput' returned error: '5'");
  EXPECT_EQ(cache.size(), 0u);

  // The explicit length of 10 keeps the nul byte and what follows it; without it the string would
  // end after "EPSG". GDAL takes C strings and would see only that part, so the text has to be
  // refused beforehand.
  auto nul = transform_points_to_srs(borehole("EPSG:4326", 9, 51), std::string("EPSG\0:3857", 10));
  ASSERT_FALSE(nul);
  // Positions count from zero, so the byte after the four letters is at 4.
  EXPECT_EQ(nul.error().message, "nul byte found in provided data at position: 4");
}

// A pair that failed keeps its error for the rest of the request, also between records of
// other pairs; GDAL, which reports each attempt, is asked once.
TEST(TransformationErrors, AFailedPairIsTriedOncePerCache) {
  log::ScopedCapture capture;
  TransformationCache cache;
  for (int i = 0; i < 20; ++i) {
    // Rounds 0, 3, 6 and so on up to 18 succeed, the 13 others fail. Failures thus come both
    // directly after one another and after a success.
    const bool good = i % 3 == 0;
    auto r = transform_points_to_srs_cached(cache, borehole(good ? "EPSG:4326" : "no such system", 9, 51), "EPSG:3857");
    ASSERT_EQ(bool(r), good) << i;
    if (!good) {
      EXPECT_EQ(r.error().message, "OGR method 'OSRSetFromUserInput' returned error: '5'") << i;
    }
  }
  // One attempt for each of the two pairs, however often they were used; only the pair that worked
  // counts in size().
  EXPECT_EQ(cache.attempts(), 2u);
  EXPECT_EQ(cache.size(), 1u);

  // An unknown target: GDAL's message is logged for the one attempt only.
  for (int i = 0; i < 20; ++i) {
    auto r = transform_points_to_srs_cached(cache, borehole("EPSG:25832", 500000, 5649824.888), "EPSG:999999");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "OGR method 'OSRSetFromUserInput' returned error: '6'");
  }
  // The new pair adds one attempt to the two from the first loop.
  EXPECT_EQ(cache.attempts(), 3u);
  // The capture has been running since the start of the test, so a single event also means that
  // the failures for "no such system" logged nothing under this target.
  EXPECT_EQ(capture.events_of("tvk_helper::gdal_helper").size(), 1u);

  // The next request tries again.
  TransformationCache next;
  EXPECT_FALSE(transform_points_to_srs_cached(next, borehole("EPSG:25832", 500000, 5649824.888), "EPSG:999999"));
  EXPECT_EQ(next.attempts(), 1u);
  // The count includes the event from the first cache: one from there and one from this attempt.
  EXPECT_EQ(capture.events_of("tvk_helper::gdal_helper").size(), 2u);
}

TEST(TransformationErrors, GdalsMessagesReachTheLog) {
  log::ScopedCapture capture;
  EXPECT_FALSE(transform_points_to_srs(borehole("EPSG:4326", 9, 51), "EPSG:999999"));
  const auto events = capture.events_of("tvk_helper::gdal_helper");
  // Must be an ASSERT, because the lines below index the first event.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].level, log::Level::Error);
  EXPECT_THAT(events[0].message, StartsWith("GDAL Error: "));
}

// Latitude 95 lies beyond the pole. Both systems are known and the transformation can be built, so
// it is the point that fails and not the pair.
TEST(TransformationErrors, PointOutsideTheRangeNamesBothSystems) {
  TransformationCache cache;
  auto r = transform_points_to_srs_cached(cache, borehole("EPSG:4326", 10, 95), "EPSG:3857");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "Invalid coordinate range while transforming points from 'EPSG:4326' to 'EPSG:3857': "
            "'Some(\"Invalid coordinate\")'");
  // The transformation stays for the records that follow.
  EXPECT_EQ(cache.size(), 1u);
  // The same pair with a valid latitude succeeds, so an error of one point is not remembered as
  // the error of a failed pair is.
  EXPECT_TRUE(transform_points_to_srs_cached(cache, borehole("EPSG:4326", 10, 50), "EPSG:3857"));
  EXPECT_EQ(cache.size(), 1u);
}

// The limit counts for the target text and is inclusive: a text of longest_client_srs_text
// characters passes, one character more fails. Both are otherwise valid, so nothing but the length
// can explain the difference.
TEST(TransformationErrors, AClientsTextHasABoundedLength) {
  // WGS 84 in PROJJSON, its name as long as the text is to be.
  auto wgs84 = [](std::size_t length) {
    const std::string head = R"({"type":"GeographicCRS","name":")";
    const std::string tail =
        R"(","datum":{"type":"GeodeticReferenceFrame","name":"World Geodetic System 1984",)"
        R"("ellipsoid":{"name":"WGS 84","semi_major_axis":6378137,"inverse_flattening":298.257223563}},)"
        R"("coordinate_system":{"subtype":"ellipsoidal","axis":[)"
        R"({"name":"Geodetic latitude","abbreviation":"Lat","direction":"north","unit":"degree"},)"
        R"({"name":"Geodetic longitude","abbreviation":"Lon","direction":"east","unit":"degree"}]}})";
    // The padding makes the result exactly `length` characters long. The subtraction is unsigned,
    // so `length` must be at least the size of head and tail together.
    return head + std::string(length - head.size() - tail.size(), 'x') + tail;
  };
  auto at_limit = transform_points_to_srs(borehole("EPSG:4326", 9, 51), wgs84(longest_client_srs_text));
  ASSERT_TRUE(at_limit) << at_limit.error().message;
  EXPECT_NEAR(at_limit->easting, 9, 1e-9);
  auto over = transform_points_to_srs(borehole("EPSG:4326", 9, 51), wgs84(longest_client_srs_text + 1));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "OGR method 'OSRSetFromUserInput' returned error: '6'");
  // A stored text is not the client's.
  EXPECT_TRUE(transform_points_to_srs(borehole(wgs84(longest_client_srs_text + 1), 9, 51), "EPSG:3857"));
}

// GDAL's full form of reading a system also opens a file when the text is a path. The file holds
// valid WKT, as its use as a source shows, so the refusal as a target is not due to its content.
TEST(TransformationErrors, ClientTextsMayNotReadFiles) {
  // The process id keeps test processes that run at the same time from sharing a file.
  const auto file = std::filesystem::temp_directory_path() / ("tvk-srs-test-" + std::to_string(::getpid()) + ".wkt");
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // GDAL opens the file.
  std::ofstream(file) << R"(GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]],)"
                      << R"(PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]])";
  auto as_target = transform_points_to_srs(borehole("EPSG:3857", 1113194.9079327357, 6446275.841017158), file.string());
  ASSERT_FALSE(as_target);
  EXPECT_EQ(as_target.error().message, "OGR method 'OSRSetFromUserInput' returned error: '5'");
  // A stored text is read in the full form.
  auto as_source = transform_points_to_srs(borehole(file.string(), 10, 50), "EPSG:3857");
  // Removed before the ASSERT, which could leave the test early and the file behind.
  std::filesystem::remove(file);
  ASSERT_TRUE(as_source) << as_source.error().message;
  EXPECT_NEAR(as_source->easting, 1113194.9079327357, 1e-6);
  EXPECT_NEAR(as_source->northing, 6446275.841017158, 1e-6);
}

}  // namespace
}  // namespace tvk::gdal
