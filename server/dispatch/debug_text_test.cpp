/*
 * Pins the exact text that debug_text gives for generated messages, by comparing whole strings.
 * Each test fills a message through its setters, renders it and checks field order, punctuation
 * and defaults together, so adding or reordering a field in one of these messages changes the
 * expected text. The tests share no state, but within a test a message may be changed and rendered
 * again.
 */
#include "server/dispatch/debug_text.h"

#include <limits>

#include <gtest/gtest.h>

#include "tvk_borehole.pb.h"

namespace tvk::dispatch {
namespace {

namespace pb = tvk_borehole;

TEST(DebugText, ShowsFieldsInTagOrderWithPresence) {
  pb::ListBoreholesRequest r;
  EXPECT_EQ(debug_text(r), "ListBoreholesRequest { srs: \"\", credentials: None }");
  r.set_srs("EPSG:2056");
  auto* c = r.mutable_credentials();
  // The value holds a real quote and a real newline; the expected text shows each as a backslash
  // escape, doubled again in the C++ literal.
  c->set_tvk_user("u\"1\n");
  c->add_tvk_groups("a");
  c->add_tvk_groups("b");
  EXPECT_EQ(debug_text(r),
            "ListBoreholesRequest { srs: \"EPSG:2056\", credentials: Some(Credentials { tvk_user: \"u\\\"1\\n\", "
            "tvk_groups: [\"a\", \"b\"], web_user: None }) }");
  // Presence counts, not content: an optional string set to empty shows as Some(""), while the
  // cleared list shows as [].
  c->set_web_user("");
  c->clear_tvk_groups();
  EXPECT_EQ(debug_text(*c), "Credentials { tvk_user: \"u\\\"1\\n\", tvk_groups: [], web_user: Some(\"\") }");
}

TEST(DebugText, WritesNumbersAsTheirShortestForm) {
  struct Case {
    double value;
    const char* text;
  };
  // Whole values keep ".0", zero keeps its sign, and 0.1 + 0.2 needs all 17 digits to read back as
  // the same double. 0.0001 stays positional, while 1.5e-7 and 1e16 take an exponent.
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {100.0, "100.0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e16, "1e16"},
      {1.5e-7, "1.5e-7"},
      {0.0001, "0.0001"},
      {-2.5e20, "-2.5e20"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases) {
    pb::ListBoreholesOnLineStringRequest r;
    r.set_projection_distance(c.value);
    EXPECT_EQ(debug_text(r), std::string("ListBoreholesOnLineStringRequest { line_string: [], srs: \"\", "
                                         "projection_distance: ") +
                                 c.text + ", filter_json: None, credentials: None }");
  }
  pb::ListBoreholesWithLayersRequest w;
  w.add_ids("b1");
  w.set_vertical_depth_from_directional_data(true);
  EXPECT_EQ(debug_text(w),
            "ListBoreholesWithLayersRequest { ids: [\"b1\"], srs: \"\", "
            "vertical_depth_from_directional_data: true, "
            "credentials: None }");
}

TEST(DebugText, ShowsNestedListsOneofsAndMaps) {
  pb::ListBoreholesOnLineStringRequest r;
  auto* p = r.add_line_string();
  p->set_x(1.5);
  r.set_filter_json("{}");
  EXPECT_EQ(debug_text(r),
            "ListBoreholesOnLineStringRequest { line_string: [Point2 { x: 1.5, y: 0.0 }], srs: \"\", "
            "projection_distance: 0.0, filter_json: Some(\"{}\"), credentials: None }");

  pb::ListBoreholesWithLayersResponse item;
  EXPECT_EQ(debug_text(item), "ListBoreholesWithLayersResponse { item: None }");
  // Touching the submessage selects the oneof's arm; its unset scalars then print their defaults.
  item.mutable_borehole()->set_id("b");
  EXPECT_EQ(debug_text(item),
            "ListBoreholesWithLayersResponse { item: Some(Borehole(Borehole { id: \"b\", northing: 0.0, "
            "easting: 0.0, elevation: 0.0, srs: \"\", total_length: 0.0 })) }");

  pb::ExportCsvResponse chunk;
  // Bytes print as unsigned decimals, so \xff gives 255, not -1.
  chunk.set_zip_chunk("\x01\xff");
  EXPECT_EQ(debug_text(chunk), "ExportCsvResponse { item: Some(ZipChunk([1, 255])) }");

  // A single entry keeps the expected text independent of protobuf's unspecified map order.
  pb::LithologyPartTranslation t;
  (*t.mutable_metadata_translations())["k"] = "v";
  EXPECT_EQ(debug_text(t),
            "LithologyPartTranslation { rank: 0, percentage: None, metadata_translations: {\"k\": \"v\"} }");
}

}  // namespace
}  // namespace tvk::dispatch
