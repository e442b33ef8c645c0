// The query methods end to end: a TLS client against the server's dispatch and handlers over a
// datastore on a real PostgreSQL database.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <grpcpp/generic/generic_stub.h>

#include "tests/query/harness.h"

namespace tvk {
namespace {

namespace pb = tvk_borehole;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

using testing::read_file;
using testing::read_stream;
using testing::serve;
using testing::set_credentials;
using testing::Streamed;

// Three servers are started once and shared by the tests of the suite. Two sit on the same
// database and differ in whether rights are enforced; the third points at a port without a
// database. The tests send nothing but list and count calls, so the fixture rows stay as loaded
// and the tests can run in any order.
class QueryMethods : public ::testing::Test {
 protected:
  // The order matters: the database must exist before the schema, the schema before the fixture
  // rows, and both before a server answers from them. A failed ASSERT returns from here at once,
  // which leaves the server pointers null.
  static void SetUpTestSuite() {
    testing::init_grpc_once();
    auto& pg = testing::shared_pg_cluster();
    ASSERT_TRUE(pg.create_database("query_methods"));
    auto schema = pg.execute("query_methods", read_file(TVK_SCHEMA_SQL));
    ASSERT_TRUE(schema) << schema.error().message;
    auto data = pg.execute("query_methods", read_file(TVK_QUERY_FIXTURE_SQL));
    ASSERT_TRUE(data) << data.error().message;
    // The servers are released into plain static pointers so that TearDownTestSuite ends them at a
    // known point, not static destruction at process exit.
    open_ = serve(pg.url("query_methods"), false).release();
    guarded_ = serve(pg.url("query_methods"), true).release();
    // The port is picked as a free one, so no database is expected behind it. The server still
    // starts; the failure shows in the status of each call made to it.
    unreachable_ =
        serve("postgresql://postgres@127.0.0.1:" + std::to_string(testing::free_tcp_port()) + "/none", false).release();
  }
  // Deleting a null pointer does nothing, so this also holds when the set-up stopped before a
  // server was started.
  static void TearDownTestSuite() {
    delete open_;
    delete guarded_;
    delete unreachable_;
  }

  // The lambda opens the stream and read_stream drains it into the items and the final status. The
  // lambda borrows the local stub, which lives until read_stream has returned.
  static Streamed<pb::Borehole> list_boreholes(testing::TlsTestServer& server, const pb::ListBoreholesRequest& r) {
    auto stub = server.stub();
    return read_stream<pb::Borehole>(
        [&](grpc::ClientContext* c, const auto& req) { return stub->ListBoreholes(c, req); }, r);
  }
  // An empty srs asks for the positions as stored. The user name has no effect on a server that
  // does not enforce rights, which is where the tests send this request.
  static pb::ListBoreholesRequest boreholes_request(std::string srs = {}) {
    pb::ListBoreholesRequest r;
    r.set_srs(std::move(srs));
    set_credentials(r.mutable_credentials(), "someone");
    return r;
  }
  // The map sorts by id, so results can be compared without relying on the order of the stream.
  // Items with the same id collapse into one entry, the later replacing the earlier.
  static std::map<std::string, pb::Borehole> by_id(const std::vector<pb::Borehole>& items) {
    std::map<std::string, pb::Borehole> out;
    for (const auto& b : items) out[b.id()] = b;
    return out;
  }

  static Streamed<pb::Layer> list_layers(testing::TlsTestServer& server, const pb::ListLayersRequest& r) {
    auto stub = server.stub();
    return read_stream<pb::Layer>([&](grpc::ClientContext* c, const auto& req) { return stub->ListLayers(c, req); }, r);
  }
  static Streamed<pb::LayerWithPath> list_layers_with_path(testing::TlsTestServer& server,
                                                           const pb::ListLayersWithPathRequest& r) {
    auto stub = server.stub();
    return read_stream<pb::LayerWithPath>(
        [&](grpc::ClientContext* c, const auto& req) { return stub->ListLayersWithPath(c, req); }, r);
  }

  // Returns the status together with the count. After a failed call the reply keeps its default,
  // so the number is 0 and the status has to tell a failure from an empty result.
  static std::pair<grpc::Status, std::int64_t> count(testing::TlsTestServer& server,
                                                     const pb::GetBoreholeCountRequest& r) {
    auto stub = server.stub();
    grpc::ClientContext context;
    context.set_deadline(testing::call_deadline());
    pb::GetBoreholeCountResponse reply;
    auto status = stub->GetBoreholeCount(&context, r, &reply);
    return {status, reply.count()};
  }

  // open_ serves without enforced rights, guarded_ with them. All three are set in SetUpTestSuite
  // and stay valid until TearDownTestSuite.
  static inline testing::TlsTestServer* open_ = nullptr;
  static inline testing::TlsTestServer* guarded_ = nullptr;
  static inline testing::TlsTestServer* unreachable_ = nullptr;
};

TEST_F(QueryMethods, ListBoreholesWithTheirStoredPositions) {
  auto got = list_boreholes(*open_, boreholes_request());
  ASSERT_TRUE(got.status.ok()) << got.status.error_message();
  auto m = by_id(got.items);
  // Stops here if a borehole is missing, because operator[] on the map would otherwise insert an
  // empty message and the checks below would report misleading values.
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m["A1"].srs(), "EPSG:2056");
  EXPECT_EQ(m["A1"].easting(), 2600000);
  EXPECT_EQ(m["A1"].northing(), 1200000);
  EXPECT_EQ(m["A1"].elevation(), 500);
  EXPECT_EQ(m["A1"].total_length(), 100);
  // G1 is stored in another system than A1, so one reply without a requested srs can mix systems,
  // and each item names its own.
  EXPECT_EQ(m["G1"].srs(), "EPSG:25832");
}

TEST_F(QueryMethods, ListBoreholesTransformsOnlyThoseInAnotherSystem) {
  auto got = list_boreholes(*open_, boreholes_request("EPSG:2056"));
  ASSERT_TRUE(got.status.ok()) << got.status.error_message();
  auto m = by_id(got.items);
  EXPECT_EQ(m["A1"].easting(), 2600000);  // already in the requested system
  EXPECT_EQ(m["G1"].srs(), "EPSG:2056");
  // The tolerance is 40 km either way, so an easting from 2,654,000 to 2,734,000 passes. It tells
  // a real transformation from stored or swapped coordinates without depending on the exact grid
  // result.
  EXPECT_NEAR(m["G1"].easting(), 2'694'000, 40'000);  // lon 9, lat 51 lies far north of Switzerland
  EXPECT_GT(m["G1"].northing(), 1'500'000);
  // The elevation comes through the horizontal transformation unchanged.
  EXPECT_EQ(m["G1"].elevation(), 200);

  // The status needs no check of its own: after a failed call without items, G1 would be an empty
  // message with easting 0, far from the expected 9.
  auto wgs = by_id(list_boreholes(*open_, boreholes_request("EPSG:4326")).items);
  EXPECT_NEAR(wgs["G1"].easting(), 9.0, 1e-6);  // longitude first
  EXPECT_NEAR(wgs["G1"].northing(), 51.0, 1e-6);
  EXPECT_EQ(wgs["G1"].srs(), "EPSG:4326");
}

TEST_F(QueryMethods, ListBoreholesRefusesASystemItCannotTransformInto) {
  auto got = list_boreholes(*open_, boreholes_request("EPSG:99999"));
  EXPECT_EQ(got.status.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_THAT(got.status.error_message(), StartsWith("Srs transformation error: "));
  EXPECT_THAT(got.items, IsEmpty());  // every borehole fails, the first one ends the stream
}

// Both requests must get the very same code and text, so a caller cannot learn from the reply
// whether a file exists on the server.
TEST_F(QueryMethods, ListBoreholesRefusesAPathAlikeWhetherTheFileExists) {
  // The process id in the name keeps test processes running side by side from using the same file.
  const auto file = std::filesystem::temp_directory_path() / ("tvk-query-srs-" + std::to_string(::getpid()) + ".wkt");
  // The stream is a temporary, closed at the end of this statement, so the text is on disk before
  // the request goes out. It is a well-formed definition: a server that did open the file would
  // have no reason to refuse its content.
  std::ofstream(file) << R"(GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]],)"
                      << R"(PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]])";
  auto present = list_boreholes(*open_, boreholes_request(file.string()));
  auto missing = list_boreholes(*open_, boreholes_request(file.string() + ".missing"));
  std::filesystem::remove(file);
  for (const auto* got : {&present, &missing}) {
    EXPECT_EQ(got->status.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
    // The whole text is compared, not just its start, since any difference between the two replies
    // would matter here.
    EXPECT_EQ(got->status.error_message(),
              "Srs transformation error: OGR method 'OSRSetFromUserInput' returned error: '5'");
    EXPECT_THAT(got->items, IsEmpty());
  }
}

// Each kind of credential opens one borehole: user ann A1, group geo A2, web user portal G1. The
// grants add up, so a caller with all three sees all three boreholes, while the group x adds
// nothing.
TEST_F(QueryMethods, RightsDecideWhatEachCallerSees) {
  struct Case {
    const char* name;
    std::string user;
    std::vector<std::string> groups;
    std::optional<std::string> web_user;
    std::vector<std::string> visible;
  } cases[] = {
      {"user", "ann", {}, std::nullopt, {"A1"}},        {"group", "bob", {"x", "geo"}, std::nullopt, {"A2"}},
      {"web user", "bob", {}, "portal", {"G1"}},        {"all three", "ann", {"geo"}, "portal", {"A1", "A2", "G1"}},
      {"nothing granted", "bob", {}, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pb::ListBoreholesRequest r;
    set_credentials(r.mutable_credentials(), c.user, c.groups, c.web_user);
    auto got = list_boreholes(*guarded_, r);
    ASSERT_TRUE(got.status.ok()) << got.status.error_message();
    std::vector<std::string> ids;
    // The map yields the ids in ascending order, so the visible lists in the cases must be sorted
    // as well.
    for (const auto& [id, b] : by_id(got.items)) ids.push_back(id);
    EXPECT_EQ(ids, c.visible);

    // The count is asked with the same credentials as the list, because both methods must apply
    // the same rights.
    pb::GetBoreholeCountRequest cr;
    *cr.mutable_credentials() = r.credentials();
    auto [status, n] = count(*guarded_, cr);
    ASSERT_TRUE(status.ok()) << status.error_message();
    EXPECT_EQ(n, static_cast<std::int64_t>(c.visible.size()));

    // Without enforced rights the same caller sees everything.
    EXPECT_EQ(list_boreholes(*open_, r).items.size(), 3u);
  }
}

// An absent filter, an empty filter and missing credentials are three different inputs. The steps
// change one field at a time on the same request, so their order matters.
TEST_F(QueryMethods, CountAndFilterRefuseWhatTheyCannotRead) {
  pb::GetBoreholeCountRequest cr;
  set_credentials(cr.mutable_credentials(), "u");
  auto [all, n] = count(*open_, cr);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(n, 3);

  // Setting the field to an empty string still marks it as present, so it is parsed as a document
  // and refused, where the absent field above counted all 3.
  cr.set_filter_json("");  // present but empty
  auto [empty, ignored] = count(*open_, cr);
  EXPECT_EQ(empty.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(empty.error_message(), "Invalid filter json: EOF while parsing a value at line 1 column 0");

  cr.clear_credentials();  // the filter is read first
  EXPECT_EQ(count(*open_, cr).first.error_message(), empty.error_message());
  // With the filter gone as well, nothing is left to fail before the credentials check, so its
  // message now shows.
  cr.clear_filter_json();
  auto [missing, zero] = count(*open_, cr);
  EXPECT_EQ(missing.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(missing.error_message(), "Missing credentials");

  auto stub = open_->stub();
  pb::ListBoreholesByFilterRequest fr;  // filter_json absent reads as empty
  set_credentials(fr.mutable_credentials(), "u");
  // This method has no unfiltered form: the same parse error comes back for an absent filter that
  // counting accepts.
  auto by_filter = read_stream<pb::ListBoreholesByFilterResponse>(
      [&](grpc::ClientContext* c, const auto& req) { return stub->ListBoreholesByFilter(c, req); }, fr);
  EXPECT_EQ(by_filter.status.error_message(), empty.error_message());
  EXPECT_THAT(by_filter.items, IsEmpty());
}

TEST_F(QueryMethods, FiltersOfEveryKindThroughCountAndList) {
  // The expected ids must be in ascending order, as the results are sorted before comparing. The
  // cases lean on each other: length below 60 gives A2 and from 60 up gives A1 and G1, so And with
  // a match on A1 leaves A1, and Or adds G1 to A2. An And without parts excludes nothing. Equality
  // ignores case but needs the whole name, so "frankfurt" finds nothing.
  struct Case {
    const char* filter;
    std::vector<std::string> ids;
  } cases[] = {
      {R"({"type": "Length", "value": 60, "operator": "<"})", {"A2"}},
      {R"({"type": "Length", "value": 60, "operator": ">="})", {"A1", "G1"}},
      {R"({"type": "Borehole", "search": "zürich", "operator": "contains", "lang_id": "de"})", {"A1"}},
      {R"({"type": "Borehole", "search": "FRANKFURT WEST", "operator": "equals", "lang_id": "en"})", {"G1"}},
      {R"({"type": "Borehole", "search": "frankfurt", "operator": "equals", "lang_id": "en"})", {}},
      // No French names: the default language's stand in.
      {R"({"type": "Borehole", "search": "basel", "operator": "contains", "lang_id": "fr-CH"})", {"A2"}},
      {R"({"type": "Layer", "search": "quart", "operator": "contains", "classification": "stratigraphy",
           "lang_id": "de"})",
       {"A1", "A2", "G1"}},
      {R"({"type": "Layer", "search": "obere süsswassermolasse", "operator": "equals",
           "classification": "stratigraphy", "lang_id": "de"})",
       {"A1"}},
      {R"({"type": "Layer", "search": "mergel", "operator": "contains", "classification": "lithography",
           "lang_id": "de"})",
       {"A1"}},
      {R"({"type": "And", "filters": [{"type": "Length", "value": 60, "operator": ">="},
           {"type": "Borehole", "search": "nord", "operator": "contains", "lang_id": "de"}]})",
       {"A1"}},
      {R"({"type": "Or", "filters": [{"type": "Length", "value": 60, "operator": "<"},
           {"type": "Borehole", "search": "west", "operator": "contains", "lang_id": "en"}]})",
       {"A2", "G1"}},
      {R"({"type": "And", "filters": []})", {"A1", "A2", "G1"}},
  };
  auto stub = open_->stub();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    pb::GetBoreholeCountRequest cr;
    cr.set_filter_json(c.filter);
    set_credentials(cr.mutable_credentials(), "u");
    auto [status, n] = count(*open_, cr);
    ASSERT_TRUE(status.ok()) << status.error_message();
    // The count has to agree with the number of ids that the list method gives for the same filter
    // below.
    EXPECT_EQ(n, static_cast<std::int64_t>(c.ids.size()));

    pb::ListBoreholesByFilterRequest fr;
    fr.set_filter_json(c.filter);
    set_credentials(fr.mutable_credentials(), "u");
    auto listed = read_stream<pb::ListBoreholesByFilterResponse>(
        [&](grpc::ClientContext* ctx, const auto& req) { return stub->ListBoreholesByFilter(ctx, req); }, fr);
    ASSERT_TRUE(listed.status.ok()) << listed.status.error_message();
    std::vector<std::string> ids;
    for (const auto& item : listed.items) ids.push_back(item.borehole_id());
    // The order of the stream is not part of what is tested, so it is removed here.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, c.ids);
  }

  // With rights enforced the filter narrows what the caller may see.
  pb::GetBoreholeCountRequest guarded;
  // The filter alone matches A1 and G1, and ann may see A1, so 1 is left. A count of 2 would mean
  // that the rights were dropped once a filter was given.
  guarded.set_filter_json(R"({"type": "Length", "value": 60, "operator": ">="})");
  set_credentials(guarded.mutable_credentials(), "ann");
  EXPECT_EQ(count(*guarded_, guarded).second, 1);
}

TEST_F(QueryMethods, FilterDocumentsThatAreRefused) {
  // The documents fail at two stages: the first two as JSON or as a filter type, the others on the
  // language tag. A tag joined by an underscore is refused, while the hyphen in "fr-CH" is
  // accepted in the test above.
  struct Case {
    const char* filter;
    grpc::StatusCode code;
    std::string message_start;
  } cases[] = {
      {R"({"type": "Length", "value": 60)", grpc::StatusCode::INVALID_ARGUMENT, "Invalid filter json: "},
      {R"({"type": "Depth", "value": 60})", grpc::StatusCode::INVALID_ARGUMENT, "Invalid filter json: "},
      {R"({"type": "Borehole", "search": "x", "operator": "contains", "lang_id": "de_CH"})",
       grpc::StatusCode::INVALID_ARGUMENT, "Failed to parse language identifier: The given language subtag is invalid"},
      {R"({"type": "Layer", "search": "x", "operator": "contains", "classification": "stratigraphy",
           "lang_id": "de-x"})",
       grpc::StatusCode::INVALID_ARGUMENT, "Failed to parse language identifier: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    pb::GetBoreholeCountRequest cr;
    cr.set_filter_json(c.filter);
    set_credentials(cr.mutable_credentials(), "u");
    auto status = count(*open_, cr).first;
    EXPECT_EQ(status.error_code(), c.code);
    // Just the start is compared, as the rest carries the parser's own details.
    EXPECT_THAT(status.error_message(), StartsWith(c.message_start));
  }
}

TEST_F(QueryMethods, ListLayersInDepthOrderWithLithologyOrderAndKeys) {
  pb::ListLayersRequest r;
  r.set_id("A1");
  set_credentials(r.mutable_credentials(), "u");
  auto got = list_layers(*open_, r);
  ASSERT_TRUE(got.status.ok()) << got.status.error_message();
  ASSERT_EQ(got.items.size(), 3u);  // the layer without thickness is left out
  const auto& top = got.items[0];
  EXPECT_EQ(top.id(), "A1-1");
  EXPECT_EQ(top.borehole_id(), "A1");
  EXPECT_EQ(top.stratigraphy().key(), "Q");
  EXPECT_EQ(top.stratigraphy().color(), "#f2e6a0");
  std::vector<std::string> keys;
  // ElementsAre checks order as well as content. The three lists for this layer nest: one dominant
  // key, three main ones that begin with it, and all four lithologies with gravel last.
  for (const auto& l : top.lithologies()) keys.push_back(l.key());
  EXPECT_THAT(keys, ElementsAre("sand", "silt", "clay", "gravel"));
  EXPECT_THAT(top.dominant_lithology_keys(), ElementsAre("sand"));
  EXPECT_THAT(top.main_lithology_keys(), ElementsAre("sand", "silt", "clay"));
  // A depth that is not stored must arrive as an unset field, since 0 would read as a real depth
  // at the surface.
  EXPECT_FALSE(top.has_vertical_depth_from());
  // The stored metadata document, read as entries.
  ASSERT_EQ(top.metadata_size(), 1);
  EXPECT_EQ(top.metadata(0).label(), "moist");
  // The positions keep their stored order, 2 before 0, and are not sorted.
  EXPECT_THAT(top.metadata(0).positions(), ElementsAre(2, 0));
  EXPECT_FALSE(top.metadata(0).has_value());

  const auto& middle = got.items[1];
  EXPECT_EQ(middle.id(), "A1-2");
  EXPECT_FALSE(middle.has_stratigraphy());  // its unit has no colour
  EXPECT_EQ(middle.lithologies(0).key(), "sand");
  EXPECT_EQ(middle.lithologies(1).key(), "clay");
  EXPECT_THAT(middle.main_lithology_keys(), ElementsAre("sand", "clay"));

  const auto& bottom = got.items[2];
  EXPECT_EQ(bottom.id(), "A1-3");
  EXPECT_THAT(bottom.main_lithology_keys(), ElementsAre("marl"));
}

// An unknown id, an empty id and a borehole hidden by rights get the same answer, so a caller
// cannot tell a hidden borehole from one that does not exist. A1 is visible to ann but not to bob.
TEST_F(QueryMethods, ListLayersOfABoreholeThatCannotBeSeen) {
  struct Case {
    testing::TlsTestServer* server;
    std::string id;
    std::string user;
  } cases[] = {{open_, "nope", "u"}, {open_, "", "u"}, {guarded_, "A1", "bob"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    pb::ListLayersRequest r;
    r.set_id(c.id);
    set_credentials(r.mutable_credentials(), c.user);
    auto got = list_layers(*c.server, r);
    EXPECT_EQ(got.status.error_code(), grpc::StatusCode::INTERNAL);
    EXPECT_EQ(got.status.error_message(), "Internal Error: Record not found");
    EXPECT_THAT(got.items, IsEmpty());
  }
  // The id exists and rights are not enforced, so the absent credentials are the one reason left
  // for a refusal.
  pb::ListLayersRequest anonymous;
  anonymous.set_id("A1");
  auto refused = list_layers(*open_, anonymous);
  EXPECT_EQ(refused.status.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(refused.status.error_message(), "Missing credentials");
}

// Compares path points, which are offsets from the collar in metres with z negative downwards. The
// tolerance absorbs rounding in the curve calculation.
void expect_point(const pb::Point3& p, double x, double y, double z) {
  EXPECT_NEAR(p.x(), x, 1e-6);
  EXPECT_NEAR(p.y(), y, 1e-6);
  EXPECT_NEAR(p.z(), z, 1e-6);
}

TEST_F(QueryMethods, ListLayersWithPathFallsBackToVerticalPathsWithoutASurvey) {
  pb::ListLayersWithPathRequest r;
  r.set_id("A2");
  r.set_srs("EPSG:4326");  // the collar moves; the offsets do not
  set_credentials(r.mutable_credentials(), "u");
  auto got = list_layers_with_path(*open_, r);
  ASSERT_TRUE(got.status.ok()) << got.status.error_message();
  ASSERT_EQ(got.items.size(), 2u);
  EXPECT_EQ(got.items[0].layer().id(), "A2-1");
  ASSERT_EQ(got.items[0].path_size(), 2);
  // Without a survey the layer depths become z directly: 0 to 20 and 20 to 50 give the points 0,
  // -20 and -50, and each layer starts where the one above ends.
  expect_point(got.items[0].path(0), 0, 0, 0);
  expect_point(got.items[0].path(1), 0, 0, -20);
  expect_point(got.items[1].path(0), 0, 0, -20);
  expect_point(got.items[1].path(1), 0, 0, -50);
}

TEST_F(QueryMethods, ListLayersWithPathFollowsTheSurveyFromTheCollar) {
  pb::ListLayersWithPathRequest r;
  r.set_id("A1");
  set_credentials(r.mutable_credentials(), "u");
  auto got = list_layers_with_path(*open_, r);
  ASSERT_TRUE(got.status.ok()) << got.status.error_message();
  ASSERT_EQ(got.items.size(), 3u);
  EXPECT_EQ(got.items[0].layer().id(), "A1-1");
  EXPECT_THAT(got.items[0].layer().main_lithology_keys(), ElementsAre("sand", "silt", "clay"));
  ASSERT_EQ(got.items[0].path_size(), 2);
  expect_point(got.items[0].path(0), 0, 0, 0);
  expect_point(got.items[0].path(1), 0, 0, -10);
  ASSERT_EQ(got.items[1].path_size(), 2);
  expect_point(got.items[1].path(1), 0, 0, -40);
  // Minimum curvature from vertical to 30 degrees towards the east over 50 m; the layer reaches
  // below the end of the survey, so its path ends at the last station.
  const auto& bottom = got.items[2];
  // Three points, because a survey station lies inside this layer: its top at 40, the station at
  // 50 and the last station. The layers above have none between their bounds and need two points
  // each.
  ASSERT_EQ(bottom.path_size(), 3);
  expect_point(bottom.path(0), 0, 0, -40);
  expect_point(bottom.path(1), 0, 0, -50);
  // The arc has a radius of 50 / (pi / 6) = 95.493 m. Its eastward offset is 95.493 * (1 - cos
  // 30°) = 12.794, and its drop is 95.493 * sin 30° = 47.746, which added to the 50 m above gives
  // 97.746.
  expect_point(bottom.path(2), 12.793631541868393, 0, -97.74648292756861);

  r.set_srs("EPSG:4326");  // the offsets stay metres along the survey
  auto moved = list_layers_with_path(*open_, r);
  ASSERT_TRUE(moved.status.ok()) << moved.status.error_message();
  ASSERT_EQ(moved.items.size(), 3u);
  expect_point(moved.items[2].path(2), 12.793631541868393, 0, -97.74648292756861);
}

// The request gathers faults step by step, and the message shows which check comes first:
// credentials, then the record, then the transformation.
TEST_F(QueryMethods, ListLayersWithPathRefusals) {
  pb::ListLayersWithPathRequest r;
  r.set_id("A2");
  r.set_srs("EPSG:99999");
  set_credentials(r.mutable_credentials(), "u");
  auto bad_srs = list_layers_with_path(*open_, r);
  EXPECT_EQ(bad_srs.status.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_THAT(bad_srs.status.error_message(), StartsWith("Srs transformation error: "));

  // The unusable srs stays in the request, so this answer proves that the borehole is looked up
  // before its collar is transformed.
  r.set_id("missing");
  auto missing = list_layers_with_path(*open_, r);
  EXPECT_EQ(missing.status.error_message(), "Internal Error: Record not found");  // before the transformation

  // The id and the srs are still wrong here, yet the missing credentials are what gets reported.
  r.clear_credentials();
  auto anonymous = list_layers_with_path(*open_, r);
  EXPECT_EQ(anonymous.status.error_message(), "Missing credentials");
}

TEST_F(QueryMethods, ADatabaseThatCannotBeReachedIsAnInternalError) {
  auto got = list_boreholes(*unreachable_, boreholes_request());
  EXPECT_EQ(got.status.error_code(), grpc::StatusCode::INTERNAL);
  // Only the prefix is fixed, since the rest depends on how the connection failed.
  EXPECT_THAT(got.status.error_message(), StartsWith("Internal Error: "));
  EXPECT_THAT(got.items, IsEmpty());

  pb::GetBoreholeCountRequest cr;
  set_credentials(cr.mutable_credentials(), "u");
  EXPECT_THAT(count(*unreachable_, cr).first.error_message(), StartsWith("Internal Error: "));
}

TEST_F(QueryMethods, APathThatNamesNoMethodIsUnimplemented) {
  // The generated stub has no call for a method outside the service, so the path is sent by hand.
  // It differs from a real method in its last letter, which shows that a near match is not enough.
  grpc::GenericStub stub(open_->channel());
  grpc::ClientContext context;
  context.set_deadline(testing::call_deadline());
  grpc::Slice empty("");  // a default-constructed buffer would abort the call
  grpc::ByteBuffer request(&empty, 1), reply;
  grpc::Status status;
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  // The call is asynchronous and holds pointers to the context, the request and the reply, so this
  // function must not return before the callback has run.
  stub.UnaryCall(&context, "/tvk_borehole.BoreholeService/ListBoreholez", grpc::StubOptions(), &request, &reply,
                 [&](grpc::Status s) {
                   // The callback runs on a gRPC thread, so the status and the flag are written
                   // under the mutex. Notifying while it is held keeps the waiting test from
                   // returning and destroying the condition variable in the middle of the
                   // notification.
                   std::lock_guard lock(m);
                   status = std::move(s);
                   done = true;
                   cv.notify_one();
                 });
  std::unique_lock lock(m);
  // The predicate covers a callback that finished before the wait began, as well as spurious
  // wake-ups.
  cv.wait(lock, [&] { return done; });
  EXPECT_EQ(status.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  EXPECT_EQ(status.error_message(), "");
}

}  // namespace
}  // namespace tvk
