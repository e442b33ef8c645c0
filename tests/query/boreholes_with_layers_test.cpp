// ListBoreholesWithLayers, ListBoreholesWithLayersWithPath and ListBoreholesOnLineString end to
// end over TLS.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <map>

#include "tests/query/harness.h"

namespace tvk {
namespace {

namespace pb = tvk_borehole;
using Stub = pb::BoreholeService::Stub;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::set_credentials;
using ::testing::StartsWith;
using testing::stream;

// These two overloads let the generic outline below read an id from either layer type: the reply
// with paths wraps the plain layer one level deeper. The returned reference points into the
// message, so it is valid only as long as the message lives.
const std::string& layer_id(const pb::Layer& l) { return l.id(); }
const std::string& layer_id(const pb::LayerWithPath& l) { return l.layer().id(); }

// One line per message: "B:<id>" for a borehole, "L:<id>" for a layer.
template <class Item>
std::vector<std::string> outline(const std::vector<Item>& items) {
  // A message without a borehole is taken to be a layer. One that held neither would come out as
  // "L:" with no id, because protobuf reads an unset submessage as its defaults, and the
  // comparison would then show it.
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.has_borehole() ? "B:" + i.borehole().id() : "L:" + layer_id(i.layer()));
  return out;
}
// In the line replies the borehole is itself wrapped, together with its projection onto the line,
// so both ids sit one level deeper than the generic version looks.
template <>
std::vector<std::string> outline(const std::vector<pb::ListBoreholesOnLineStringResponse>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) {
    out.push_back(i.has_borehole() ? "B:" + i.borehole().borehole().id() : "L:" + i.layer().layer().id());
  }
  return out;
}

void expect_path(const pb::LayerWithPath& l, std::vector<std::array<double, 3>> points) {
  // The size check comes first because the loop indexes both lists by the same position. A failed
  // ASSERT leaves only this helper; the calling test runs on. Passing {} as points demands an
  // empty path.
  ASSERT_EQ(static_cast<std::size_t>(l.path_size()), points.size()) << l.layer().id();
  for (std::size_t i = 0; i < points.size(); ++i) {
    EXPECT_NEAR(l.path(static_cast<int>(i)).x(), points[i][0], 1e-9) << l.layer().id() << " " << i;
    EXPECT_NEAR(l.path(static_cast<int>(i)).y(), points[i][1], 1e-9) << l.layer().id() << " " << i;
    EXPECT_NEAR(l.path(static_cast<int>(i)).z(), points[i][2], 1e-9) << l.layer().id() << " " << i;
  }
}

// Both servers and their one database are made once for the suite and shared by its tests, which
// only send list requests. Each static helper builds a request, sends it to the server it is given
// and returns the final status together with the items read, so a test can check a refusal and
// what was streamed before it.
class BoreholesWithLayers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::init_grpc_once();
    testing::create_fixture_database("query_paths", TVK_SCHEMA_SQL, TVK_PATHS_FIXTURE_SQL);
    const auto url = testing::shared_pg_cluster().url("query_paths");
    // The raw static pointers take over ownership here, and TearDownTestSuite gives it up. That
    // way the servers end with the suite instead of at static destruction.
    open_ = testing::serve(url).release();
    // The true selects the overload of serve that enforces user rights; both servers read the same
    // database, so any difference in their answers comes from the rights.
    guarded_ = testing::serve(url, true).release();
  }
  static void TearDownTestSuite() {
    delete open_;
    delete guarded_;
  }

  // An empty srs leaves each borehole in its stored reference system. A null user leaves the
  // credentials out of the request altogether, which is how the tests provoke "Missing
  // credentials".
  static testing::Streamed<pb::ListBoreholesWithLayersResponse> with_layers(testing::TlsTestServer& server,
                                                                            std::vector<std::string> ids,
                                                                            bool from_survey, std::string srs = {},
                                                                            const char* user = "u") {
    pb::ListBoreholesWithLayersRequest r;
    for (auto& id : ids) r.add_ids(std::move(id));
    r.set_srs(std::move(srs));
    r.set_vertical_depth_from_directional_data(from_survey);
    if (user != nullptr) set_credentials(r.mutable_credentials(), user);
    auto stub = server.stub();
    // stream returns only after the reply has been read to its end, so the local stub outlives the
    // call.
    return stream<pb::ListBoreholesWithLayersResponse>(*stub, &Stub::ListBoreholesWithLayers, r);
  }
  static testing::Streamed<pb::ListBoreholesWithLayersWithPathResponse> with_paths(testing::TlsTestServer& server,
                                                                                   std::vector<std::string> ids,
                                                                                   std::string srs = {},
                                                                                   const char* user = "u") {
    pb::ListBoreholesWithLayersWithPathRequest r;
    for (auto& id : ids) r.add_ids(std::move(id));
    r.set_srs(std::move(srs));
    if (user != nullptr) set_credentials(r.mutable_credentials(), user);
    auto stub = server.stub();
    return stream<pb::ListBoreholesWithLayersWithPathResponse>(*stub, &Stub::ListBoreholesWithLayersWithPath, r);
  }
  // Unlike the two helpers above, this one sends user "u" on each call. The line may have any
  // number of points, including a single one that forms no segment.
  static testing::Streamed<pb::ListBoreholesOnLineStringResponse> on_line(
      testing::TlsTestServer& server, std::vector<std::pair<double, double>> line, double distance,
      std::optional<std::string> filter = std::nullopt, std::string srs = {}) {
    pb::ListBoreholesOnLineStringRequest r;
    for (auto [x, y] : line) {
      auto* p = r.add_line_string();
      p->set_x(x);
      p->set_y(y);
    }
    r.set_projection_distance(distance);
    r.set_srs(std::move(srs));
    // The field is set even for an empty string: nullopt means no filter, while "" is sent and
    // refused as invalid JSON.
    if (filter) r.set_filter_json(*filter);
    set_credentials(r.mutable_credentials(), "u");
    auto stub = server.stub();
    return stream<pb::ListBoreholesOnLineStringResponse>(*stub, &Stub::ListBoreholesOnLineString, r);
  }

  static inline testing::TlsTestServer* open_ = nullptr;
  static inline testing::TlsTestServer* guarded_ = nullptr;
};

// Both cases ask for the same boreholes and differ only in the survey flag. W1-1 shows the
// difference: it is 10 m long, from 200 to 190 straight down, but its surveyed path runs 6 m
// sideways and 8 m down (36 + 64 = 100, the square of 10), so it ends at 200 - 8 = 192.
TEST_F(BoreholesWithLayers, VerticalDepthsStraightDownOrFromTheSurvey) {
  struct Case {
    const char* name;
    bool from_survey;
    std::map<std::string, std::pair<double, double>> depths;
  } cases[] = {
      {"straight down",
       false,
       {{"P1-1", {100, 95}},
        {"P1-2", {80, 70}},
        {"P2-1", {50, 40}},
        {"P3-1", {10, -10}},
        {"P3-2", {-10, -20}},
        {"W1-1", {200, 190}}}},
      // P1-2 begins below the end of P1's path and keeps its straight-down depths; P3's path cannot
      // be cut (logged); W1's survey ends 8 m down.
      {"from the survey",
       true,
       {{"P1-1", {100, 95}},
        {"P1-2", {80, 70}},
        {"P2-1", {50, 40}},
        {"P3-1", {10, -10}},
        {"P3-2", {-10, -20}},
        {"W1-1", {200, 192}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The ids are deliberately untidy. The answer follows the order of the request, skips the
    // unknown "nope", sends P1 once at its first position, and sends P4 alone because no layers
    // follow it.
    auto got = with_layers(*open_, {"P3", "P1", "nope", "P4", "P1", "P2", "W1"}, c.from_survey);
    ASSERT_TRUE(got.status.ok()) << got.status.error_message();
    EXPECT_THAT(outline(got.items), ElementsAre("B:P3", "L:P3-1", "L:P3-2", "B:P1", "L:P1-1", "L:P1-2", "B:P4", "B:P2",
                                                "L:P2-1", "B:W1", "L:W1-1"));
    for (const auto& item : got.items) {
      if (!item.has_layer()) continue;
      SCOPED_TRACE(item.layer().id());
      const auto& want = c.depths.at(item.layer().id());
      // Presence is checked on its own, since an unset depth would read as 0 and give a misleading
      // mismatch.
      ASSERT_TRUE(item.layer().has_vertical_depth_from());
      EXPECT_NEAR(item.layer().vertical_depth_from(), want.first, 1e-9);
      EXPECT_NEAR(item.layer().vertical_depth_to(), want.second, 1e-9);
    }
  }
  EXPECT_THAT(with_layers(*open_, {}, true).items, IsEmpty());
}

TEST_F(BoreholesWithLayers, PathsOfEveryLayer) {
  auto got = with_paths(*open_, {"P1", "P2", "P3", "P4", "W1"});
  ASSERT_TRUE(got.status.ok()) << got.status.error_message();
  EXPECT_THAT(outline(got.items), ElementsAre("B:P1", "L:P1-1", "L:P1-2", "B:P2", "L:P2-1", "B:P3", "L:P3-1", "L:P3-2",
                                              "B:P4", "B:W1", "L:W1-1"));
  // The positions used below follow the outline just checked: for example 1 and 2 are the layers
  // of P1, 4 is P2-1, 6 and 7 are the layers of P3, and 10 is W1-1.
  const auto& items = got.items;
  expect_path(items[1].layer(), {{0, 0, 0}, {0, 0, -5}});
  expect_path(items[2].layer(), {});                        // below the end of the path
  expect_path(items[4].layer(), {{0, 0, 0}, {0, 0, -10}});  // no survey: straight down
  expect_path(items[6].layer(), {{0, 0, 0}, {0, 0, -20}});  // cannot be cut: straight down
  // Path points are offsets from the collar, not elevations. P3 starts at 10, so its second layer,
  // from -10 to -20, runs from -20 to -30 here, beginning where the first one ends.
  expect_path(items[7].layer(), {{0, 0, -20}, {0, 0, -30}});
  expect_path(items[10].layer(), {{0, 0, 0}, {6, 0, -8}});
  // The reply with paths leaves the vertical depths unset; the geometry is in the path points.
  EXPECT_FALSE(items[1].layer().layer().has_vertical_depth_from());
  EXPECT_EQ(items[0].borehole().easting(), 2600000);
  // A layer after one with a stratigraphy and lithologies has only its own (none).
  EXPECT_EQ(items[2].layer().layer().stratigraphy().key(), "Q");
  EXPECT_EQ(items[2].layer().layer().lithologies_size(), 1);
  EXPECT_FALSE(items[4].layer().layer().has_stratigraphy());
  EXPECT_EQ(items[4].layer().layer().lithologies_size(), 0);
}

TEST_F(BoreholesWithLayers, ReferenceSystemsRightsAndRefusals) {
  // Into another system the collars move, the path offsets stay.
  auto moved = with_paths(*open_, {"W1", "P2"}, "EPSG:2056");
  ASSERT_TRUE(moved.status.ok()) << moved.status.error_message();
  EXPECT_EQ(moved.items[0].borehole().srs(), "EPSG:2056");
  EXPECT_GT(moved.items[0].borehole().northing(), 1'500'000);
  expect_path(moved.items[1].layer(), {{0, 0, 0}, {6, 0, -8}});
  EXPECT_EQ(moved.items[2].borehole().easting(), 2600010);  // already in it

  // The refusal must not depend on how depths are computed, so both modes are tried. The empty
  // item list shows that no borehole was sent before the transformation failed.
  for (bool from_survey : {false, true}) {
    auto bad = with_layers(*open_, {"P1"}, from_survey, "EPSG:99999");
    EXPECT_EQ(bad.status.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
    EXPECT_THAT(bad.status.error_message(), StartsWith("Srs transformation error: "));
    EXPECT_THAT(bad.items, IsEmpty());
  }
  auto bad = with_paths(*open_, {"P1"}, "EPSG:99999");
  EXPECT_THAT(bad.status.error_message(), StartsWith("Srs transformation error: "));
  // Nothing to transform: no failure.
  EXPECT_TRUE(with_paths(*open_, {"nope"}, "EPSG:99999").status.ok());

  // Boreholes the user may not see are left out silently, with their layers: ann asks for three
  // and gets P1 and P3. For bob nothing remains, and the stream is simply empty.
  EXPECT_THAT(outline(with_layers(*guarded_, {"P1", "P2", "P3"}, false, {}, "ann").items),
              ElementsAre("B:P1", "L:P1-1", "L:P1-2", "B:P3", "L:P3-1", "L:P3-2"));
  EXPECT_THAT(with_paths(*guarded_, {"P1", "P2"}, {}, "bob").items, IsEmpty());
  // Credentials are required even on the server that does not enforce user rights.
  EXPECT_EQ(with_paths(*open_, {"P1"}, {}, nullptr).status.error_message(), "Missing credentials");
  EXPECT_EQ(with_layers(*open_, {"P1"}, false, {}, nullptr).status.error_message(), "Missing credentials");
}

TEST_F(BoreholesWithLayers, EachBoreholeCarriesTheRequestedTextOrItsOwn) {
  // A text that differs from the stored one by its trailing spaces moves every borehole, into the
  // same place.
  std::string padded = "EPSG:2056";
  // resize pads the 9 characters with spaces to 32768 in total, so the text differs from the
  // stored one while naming the same system.
  padded.resize(32 * 1024, ' ');
  // The line starts at P1 and runs 1 m north. With distance 0 it finds P1 only.
  const std::vector<std::pair<double, double>> line{{2600000, 1200000}, {2600000, 1200001}};
  for (const std::string& srs : {std::string(), padded}) {
    // The trace shows the length, as the padded text itself would flood the output.
    SCOPED_TRACE(srs.size());
    std::vector<pb::Borehole> sent;
    // The loop binds to a member of the returned temporary, which keeps the whole result alive
    // until the loop ends.
    for (auto& item : with_layers(*open_, {"P1", "W1"}, false, srs).items) {
      if (item.has_borehole()) sent.push_back(item.borehole());
    }
    for (auto& item : with_paths(*open_, {"P1", "W1"}, srs).items) {
      if (item.has_borehole()) sent.push_back(item.borehole());
    }
    for (auto& item : on_line(*open_, line, 0, std::nullopt, srs).items) {
      if (item.has_borehole()) sent.push_back(item.borehole().borehole());
    }
    // Five boreholes: P1 and W1 from each of the two id-based methods, and P1 from the line.
    ASSERT_EQ(sent.size(), 5u);
    for (const auto& b : sent) {
      SCOPED_TRACE(b.id());
      if (srs.empty()) {
        EXPECT_EQ(b.srs(), b.id() == "W1" ? "EPSG:25832" : "EPSG:2056");
      } else {
        // Comparing inside EXPECT_TRUE keeps a failure from printing two texts of 32 KiB; the
        // message gives the size and the first 20 characters instead.
        EXPECT_TRUE(b.srs() == srs) << b.srs().size() << " bytes: " << b.srs().substr(0, 20);
      }
      if (b.id() == "P1") {
        // With the padded text P1 really goes through a transformation into its own system, so
        // rounding has to be allowed for.
        EXPECT_NEAR(b.easting(), 2600000, 1e-6);
      }
    }
  }
}

// The accepted distance is inclusive: P5 lies exactly 3 from the line and appears at 3 but not at
// 0. The cases check which boreholes are found, and then the projection reported for each one.
TEST_F(BoreholesWithLayers, BoreholesAlongALine) {
  // Segment 1 has zero length; P2 lies on the inner vertex, P3 beside the third segment.
  const std::vector<std::pair<double, double>> line{
      {2600000, 1200000}, {2600010, 1200000}, {2600010, 1200000}, {2600010, 1200020}};
  struct Case {
    const char* name;
    double distance;
    std::vector<std::string> outline;
  } cases[] = {
      {"distance 0", 0, {"B:P1", "L:P1-1", "L:P1-2", "B:P2", "L:P2-1", "B:P3", "L:P3-1", "L:P3-2"}},
      {"distance 3", 3, {"B:P1", "L:P1-1", "L:P1-2", "B:P2", "L:P2-1", "B:P3", "L:P3-1", "L:P3-2", "B:P5"}},
      {"negative acts as its absolute value",
       -3,
       {"B:P1", "L:P1-1", "L:P1-2", "B:P2", "L:P2-1", "B:P3", "L:P3-1", "L:P3-2", "B:P5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = on_line(*open_, line, c.distance);
    ASSERT_TRUE(got.status.ok()) << got.status.error_message();
    auto found = outline(got.items);
    // The boreholes come in the datastore's order: compare each borehole with its layers.
    std::map<std::string, std::vector<std::string>> groups, want;
    // Files each line under the latest borehole line, so the order of boreholes no longer matters
    // while the order of layers within one still does. A layer arriving before any borehole would
    // land under the empty key and make the maps differ.
    auto group = [](const std::vector<std::string>& lines, auto& into) {
      std::string current;
      for (const auto& l : lines) {
        if (l[0] == 'B') current = l;
        into[current].push_back(l);
      }
    };
    group(found, groups);
    group(c.outline, want);
    EXPECT_EQ(groups, want);
    for (const auto& item : got.items) {
      if (!item.has_borehole()) continue;
      const auto& b = item.borehole();
      SCOPED_TRACE(b.borehole().id());
      struct Want {
        std::uint64_t segment;
        double x, y, along, to_line;
      };
      // Segments count from 0, and the zero-length one keeps its number, so P3 is on segment 2, 10
      // along it. P2 touches all three segments at the shared vertex and is reported on the first,
      // at its end: segment 0, 10 along. P5 projects to the middle of segment 0, 5 along and 3
      // away.
      const std::map<std::string, Want> expected{
          {"P1", {0, 2600000, 1200000, 0, 0}},
          {"P2", {0, 2600010, 1200000, 10, 0}},
          {"P3", {2, 2600010, 1200010, 10, 0}},
          {"P5", {0, 2600005, 1200000, 5, 3}},
      };
      // at throws for an id missing from the table, so an unexpected borehole fails the test
      // rather than going unchecked.
      const auto& w = expected.at(b.borehole().id());
      EXPECT_EQ(b.segment_index(), w.segment);
      EXPECT_DOUBLE_EQ(b.projected_point().x(), w.x);
      EXPECT_DOUBLE_EQ(b.projected_point().y(), w.y);
      EXPECT_NEAR(b.distance_along_segment(), w.along, 1e-9);
      EXPECT_NEAR(b.distance_to_line(), w.to_line, 1e-9);
    }
  }
  // The layers that follow a borehole carry their paths.
  auto got = on_line(*open_, {{2600000, 1200000}, {2600001, 1200000}}, 0);
  // The line is only 1 m long, so P2, 10 m east of P1, is out of reach.
  ASSERT_THAT(outline(got.items), ElementsAre("B:P1", "L:P1-1", "L:P1-2"));
  expect_path(got.items[1].layer(), {{0, 0, 0}, {0, 0, -5}});
  EXPECT_THAT(on_line(*open_, {{2600000, 1200000}}, 1e9).items, IsEmpty());  // one point, no segment
}

TEST_F(BoreholesWithLayers, LineFiltersAndRefusals) {
  const std::vector<std::pair<double, double>> line{{2600000, 1200000}, {2600010, 1200000}};
  // A layer condition narrows the layers that follow their borehole.
  auto sandy = on_line(*open_, line, 0,
                       R"({"type": "Layer", "search": "sand", "operator": "equals",
                           "classification": "lithography", "lang_id": "de"})");
  ASSERT_TRUE(sandy.status.ok()) << sandy.status.error_message();
  // P2 lies on the end of this line too, but the filter drops it entirely, while P1 stays with
  // just its matching layer.
  EXPECT_THAT(outline(sandy.items), ElementsAre("B:P1", "L:P1-1"));

  // An empty filter is not treated as an absent one: it reaches the JSON parser, which fails at
  // once.
  auto empty = on_line(*open_, line, 0, "");
  EXPECT_EQ(empty.status.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(empty.status.error_message(), "Invalid filter json: EOF while parsing a value at line 1 column 0");
  auto bad_srs = on_line(*open_, line, 0, std::nullopt, "EPSG:99999");
  EXPECT_THAT(bad_srs.status.error_message(), StartsWith("Srs transformation error: "));
  // As with the id-based methods, a failed transformation ends the call before any item is sent.
  EXPECT_THAT(bad_srs.items, IsEmpty());
}

}  // namespace
}  // namespace tvk
