// The borehole, layer and directional queries against a real PostgreSQL database.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/testing/read_file.h"
#include "helpers/log/log.h"
#include "helpers/runtime/memory_budget.h"
#include "server/db_datastore/db_datastore.h"
#include "tests/support/pg_cluster.h"

namespace tvk::datastore {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using tvk::testing::read_file;

// The rows are picked so that each one can go wrong in its own way. Layers are inserted out of
// depth order and L0 has no thickness; 'missing' names no stratigraphy unit, and unit T has no
// colour. The share key 'unknown' is absent from lithologies. B1 holds the same survey row twice,
// B2 stores its measured depths in descending order, and B3 mixes a depth interval with a measured
// depth. The expectations below depend on these values, so a changed row usually means a changed
// test.
constexpr const char* kData = R"sql(
INSERT INTO boreholes (id, northing, easting, elevation, srs, total_length) VALUES
  ('B1', 1200000, 2600000, 450, 'EPSG:2056', 80),
  ('B2', 5649824.888, 500000, 120, 'EPSG:25832', 40),
  ('B3', 1, 2, 3, 'EPSG:2056', 10);
INSERT INTO borehole_rights (borehole_id, tvk_user, tvk_group, tvk_web_user) VALUES
  ('B1', 'ann', NULL, NULL),
  ('B2', NULL, 'geo', NULL),
  ('B3', NULL, NULL, 'web1'),
  ('B3', NULL, NULL, NULL);
INSERT INTO stratigraphy (key, color) VALUES ('Q', '#ffcc00'), ('T', NULL);
INSERT INTO lithologies (key) VALUES ('sand'), ('clay'), ('silt'), ('gravel');
INSERT INTO layers (layer_id, borehole_id, depth_from, depth_to, stratigraphy) VALUES
  ('L3', 'B1', 30, 50, 'T'),
  ('L1', 'B1', 0, 10, 'Q'),
  ('L2', 'B1', 10, 30, 'missing'),
  ('L0', 'B1', 5, 5, 'Q'),
  ('M1', 'B2', 0, 40, NULL);
INSERT INTO layer_lithologies (litho_rank, layer_id, key, percentage, percentage_from, percentage_to) VALUES
  (1, 'L1', 'sand', 60, NULL, NULL),
  (2, 'L1', 'clay', 40, NULL, NULL),
  (3, 'L1', 'silt', 40, NULL, NULL),
  (4, 'L1', 'gravel', 10, NULL, NULL),
  (5, 'L1', 'unknown', 99, NULL, NULL),
  (1, 'L2', 'clay', NULL, 10, 30),
  (2, 'L2', 'sand', 30, NULL, NULL),
  (3, 'L2', 'silt', NULL, NULL, NULL);
INSERT INTO directional_data (borehole_id, depth_from, depth_to, azimuth, inclination, measured_depth) VALUES
  ('B1', 40, 80, 10, 5, NULL),
  ('B1', 0, 40, 0, 0, NULL),
  ('B1', 0, 40, 0, 0, NULL),
  ('B2', NULL, NULL, NULL, NULL, 30),
  ('B2', NULL, NULL, NULL, NULL, 10),
  ('B3', 0, NULL, NULL, NULL, NULL),
  ('B3', NULL, NULL, NULL, NULL, 5);
)sql";

// Creating the state does not need a reachable database: the tests at the end call this with a
// port nobody listens on and see the failure only when a query asks for a connection. The budget
// is unbounded, so the weighing of loaded rows refuses nothing here.
DbDatastore make(const std::string& url, bool enforce) {
  auto state = db::create(url, std::nullopt, std::nullopt, *parse_language_id("de"), enforce, 2);
  EXPECT_TRUE(state) << state.error().message;
  return DbDatastore(std::move(*state), runtime::unbounded_budget());
}

class Queries : public ::testing::Test {
 protected:
  // Runs once for the whole suite. The schema has to go in before the data, whose inserts need its
  // tables. The tests share this one database because they only read from it.
  static void SetUpTestSuite() {
    auto& pg = testing::shared_pg_cluster();
    ASSERT_TRUE(pg.create_database("queries"));
    auto schema = pg.execute("queries", read_file(TVK_SCHEMA_SQL));
    ASSERT_TRUE(schema) << schema.error().message;
    auto data = pg.execute("queries", kData);
    ASSERT_TRUE(data) << data.error().message;
  }

  static DbDatastore datastore(bool enforce) { return make(testing::shared_pg_cluster().url("queries"), enforce); }

  // Sorted because the plain listing is compared as a set here; a test about order has to look at
  // the records themselves.
  static std::vector<std::string> ids(const std::vector<BoreholeRecord>& bs) {
    std::vector<std::string> out;
    for (const auto& b : bs) out.push_back(b.id);
    std::sort(out.begin(), out.end());
    return out;
  }

  static Credentials who(std::string user, std::vector<std::string> groups = {},
                         std::optional<std::string> web = std::nullopt) {
    return Credentials{std::move(user), std::move(groups), std::move(web)};
  }
};

// Without enforcement the rights condition is always true and the credentials are dropped, so an
// unknown user sees B3 and its all-NULL grant row just like the others.
TEST_F(Queries, RightsOffEveryCallerSeesEverything) {
  auto ds = datastore(false);
  auto all = ds.fetch_boreholes(std::nullopt, who("nobody"));
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_THAT(ids(*all), ElementsAre("B1", "B2", "B3"));
  auto count = ds.count_boreholes(std::nullopt, who(""));
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 3);
  auto b2 = ds.fetch_borehole("B2", who("nobody"));
  ASSERT_TRUE(b2);
  EXPECT_EQ(b2->srs, "EPSG:25832");
  // Compared exactly, not within a tolerance: the stored coordinate must come back as the same
  // double.
  EXPECT_EQ(b2->northing, 5649824.888);
  EXPECT_EQ(b2->total_length, 40);
}

// One matching grant of any kind is enough. The fourth caller reaches B1 as user, B2 through the
// group and B3 as web user, which shows that the three kinds add up instead of narrowing each
// other.
TEST_F(Queries, RightsOnByUserGroupAndWebUser) {
  auto ds = datastore(true);
  struct Case {
    Credentials who;
    std::vector<std::string> visible;
  } cases[] = {
      {who("ann"), {"B1"}},
      {who("bob", {"x", "geo"}), {"B2"}},
      {who("bob", {}, "web1"), {"B3"}},
      {who("ann", {"geo"}, "web1"), {"B1", "B2", "B3"}},
      // No web user matches no grant, not even the row whose tvk_web_user is NULL.
      {who("bob"), {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.who.tvk_user);
    auto list = ds.fetch_boreholes(std::nullopt, c.who);
    ASSERT_TRUE(list) << list.error().message();
    EXPECT_EQ(ids(*list), c.visible);
    // The count goes through a different statement than the list, so both are held to the same
    // rights.
    auto count = ds.count_boreholes(std::nullopt, c.who);
    ASSERT_TRUE(count);
    EXPECT_EQ(*count, static_cast<std::int64_t>(c.visible.size()));
  }
  // B1 exists but bob has no grant for it. The answer is the one an unknown id gets, so a caller
  // cannot tell the two apart.
  auto hidden = ds.fetch_borehole("B1", who("bob"));
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error().message(), "Record not found");
  EXPECT_EQ(hidden.error().datastore_error(), nullptr);
}

// The repeated B2 yields one record at its first position and the unknown X yields nothing, so
// four ids give two records and the result cannot be matched to the request by index.
TEST_F(Queries, BoreholesByIdsInRequestOrder) {
  auto ds = datastore(false);
  auto list = ds.fetch_boreholes_by_ids({"B2", "B1", "B2", "X"}, who("u"));
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].id, "B2");
  EXPECT_EQ((*list)[1].id, "B1");
  auto none = ds.fetch_boreholes_by_ids({}, who("u"));
  ASSERT_TRUE(none);
  EXPECT_THAT(*none, IsEmpty());
  auto missing = ds.fetch_borehole("", who("u"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Record not found");
}

// Keeps the order of the list, unlike ids(), since the depth order is what gets checked.
std::vector<std::string> layer_ids(const std::vector<LayerRecord>& ls) {
  std::vector<std::string> out;
  for (const auto& l : ls) out.push_back(l.id);
  return out;
}

std::vector<std::string> lithology_keys(const LayerRecord& l) {
  std::vector<std::string> out;
  for (const auto& x : l.lithologies) out.push_back(x.key);
  return out;
}

TEST_F(Queries, LayersInDepthOrderWithOrderedLithologiesAndKeys) {
  auto ds = datastore(false);
  auto b1 = *ds.fetch_borehole("B1", who("u"));
  auto b2 = *ds.fetch_borehole("B2", who("u"));
  auto b3 = *ds.fetch_borehole("B3", who("u"));
  // The lists answer by position: B3, which has no layers, still takes its slot as an empty list,
  // so B2's layer is found at index 2.
  auto lists = ds.fetch_layers({b1, b3, b2}, std::nullopt);
  ASSERT_TRUE(lists) << lists.error().message();
  ASSERT_EQ(lists->size(), 3u);
  const auto& l = (*lists)[0];
  EXPECT_THAT(layer_ids(l), ElementsAre("L1", "L2", "L3"));  // L0 has no thickness
  EXPECT_THAT((*lists)[1], IsEmpty());
  EXPECT_THAT(layer_ids((*lists)[2]), ElementsAre("M1"));

  ASSERT_TRUE(l[0].stratigraphy);
  EXPECT_EQ(l[0].stratigraphy->color, "#ffcc00");
  EXPECT_FALSE(l[1].stratigraphy);  // no such unit
  EXPECT_FALSE(l[2].stratigraphy);  // unit without colour

  // Larger percentages come first, and among equals the higher litho_rank: silt (40, rank 3)
  // precedes clay (40, rank 2). The dropped key has 99 percent and would otherwise have led the
  // list and the key lists below.
  EXPECT_THAT(lithology_keys(l[0]), ElementsAre("sand", "silt", "clay", "gravel"));  // unknown key dropped
  EXPECT_THAT(l[0].dominant_lithology_keys, ElementsAre("sand"));
  EXPECT_THAT(l[0].main_lithology_keys, ElementsAre("sand", "silt", "clay"));
  // A share without a percentage is ordered by its percentage_to, so clay ties with sand at 30 and
  // the higher rank wins again. Silt has no value at all and goes last.
  EXPECT_THAT(lithology_keys(l[1]), ElementsAre("sand", "clay", "silt"));  // 30 (rank 2), 30 via percentage_to (rank 1)
  EXPECT_THAT(l[1].main_lithology_keys, ElementsAre("sand", "clay"));
  // The vertical depths are not filled in by the layer query, which sets the measured ones alone.
  EXPECT_FALSE(l[0].vertical_depth_from);

  // Rows are grouped by borehole id, and an id given twice leads to its last position. The first
  // list stays empty; the layers are not copied into both.
  auto twice = ds.fetch_layers({b1, b1}, std::nullopt);
  ASSERT_TRUE(twice);
  EXPECT_THAT((*twice)[0], IsEmpty());
  EXPECT_EQ((*twice)[1].size(), 3u);
  auto none = ds.fetch_layers({}, std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_THAT(*none, IsEmpty());
}

TEST_F(Queries, DirectionalDataSortedPerBoreholeOrRefused) {
  auto ds = datastore(false);
  auto b1 = *ds.fetch_borehole("B1", who("u"));
  auto b2 = *ds.fetch_borehole("B2", who("u"));
  auto b3 = *ds.fetch_borehole("B3", who("u"));
  auto lists = ds.fetch_directional_data({b2, b1});
  ASSERT_TRUE(lists) << lists.error().message();
  ASSERT_EQ(lists->size(), 2u);
  ASSERT_EQ((*lists)[0].size(), 2u);
  // B2's rows were inserted as 30, then 10, so finding 10 first shows the sort by measured depth.
  EXPECT_EQ((*lists)[0][0].measured_depth, 10);
  ASSERT_EQ((*lists)[1].size(), 2u);  // the identical rows collapse
  EXPECT_EQ((*lists)[1][0].depth_from, 0);
  EXPECT_EQ((*lists)[1][1].inclination, 5);

  auto twice = ds.fetch_directional_data({b1, b2, b1});
  ASSERT_TRUE(twice) << twice.error().message();
  ASSERT_EQ(twice->size(), 3u);
  EXPECT_THAT((*twice)[0], IsEmpty());  // the later duplicate receives the records
  EXPECT_EQ((*twice)[1].size(), 2u);
  EXPECT_EQ((*twice)[2].size(), 2u);

  // B3's two rows describe depth in different ways and end the query closure with an exception. It
  // comes back as the generic panic report, without its own text, and the whole call fails, B1's
  // valid rows included.
  auto mixed = ds.fetch_directional_data({b1, b3});
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error().message(), "Blocking task panicked: Panic");
  // The datastore goes on serving.
  auto again = ds.fetch_directional_data({b1});
  ASSERT_TRUE(again) << again.error().message();
}

// A connection that cannot be had is reported with the pool's own message, here recognised by the
// host it names, and the query closure does not run.
TEST(QueriesWithoutDatabase, ThePoolsFailureIsTheReport) {
  auto ds = make("postgresql://nobody@127.0.0.1:" + std::to_string(testing::free_tcp_port()) + "/none", false);
  auto r = ds.fetch_boreholes(std::nullopt, Credentials{});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("127.0.0.1"), std::string::npos) << r.error().message();
  EXPECT_EQ(r.error().datastore_error(), nullptr);
}

// A filter too big for one statement is refused from its size alone, before any of its SQL is
// written and before a connection is asked for: a member whose language does not parse is never
// reached, and the pool (with no database behind it) is never tried.
TEST(QueriesWithoutDatabase, AFilterTooBigForOneStatementIsRefusedBeforeItsSqlIsWritten) {
  auto ds = make("postgresql://nobody@127.0.0.1:" + std::to_string(testing::free_tcp_port()) + "/none", false);
  // Any of `lengths` lengths, then, when given, a borehole name in the language `language`.
  const auto filter = [](int lengths, std::optional<std::string> language) {
    // Each length binds one parameter, so 65536 of them are one over the limit. In the second case
    // 65535 lengths just fit and the name condition adds seven, which makes 65542. The name goes
    // last, behind all the lengths.
    std::vector<Filter> members;
    for (int i = 0; i < lengths; ++i) members.emplace_back(Filter::Length{static_cast<double>(i)});
    if (language) members.emplace_back(Filter::Borehole{"x", StringOperator::Contains, std::move(*language)});
    return Filter{Filter::Or{std::move(members)}};
  };
  const struct {
    const char* name;
    int lengths;
    std::optional<std::string> language;
    const char* message;
  } cases[] = {
      {"lengths only", 65536, std::nullopt,
       "The statement would bind 65536 parameters, more than the 65535 that PostgreSQL accepts"},
      {"its last member's language does not parse", 65535, "de_CH",
       "The statement would bind 65542 parameters, more than the 65535 that PostgreSQL accepts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture for each case, so that events from one cannot be counted against the next.
    log::ScopedCapture capture;
    auto list = ds.fetch_boreholes(filter(c.lengths, c.language), Credentials{});
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().message(), c.message);
    // A language failure would carry an INVALID_ARGUMENT status; its absence shows that the size
    // check answered first.
    EXPECT_EQ(list.error().carried_status(), nullptr);
    auto count = ds.count_boreholes(filter(c.lengths, c.language), Credentials{});
    ASSERT_FALSE(count);
    EXPECT_EQ(count.error().message(), c.message);
    EXPECT_TRUE(capture.events().empty());  // no language error logged, no connection tried
  }
}

}  // namespace
}  // namespace tvk::datastore
