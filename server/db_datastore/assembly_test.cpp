/*
 * Checks the in-memory steps that turn query rows into ordered layers, lithologies, directional
 * data and boreholes, with no database involved. Small builders make the records, and results are
 * mostly compared as lists of keys or ids, so a failure shows the order that came out.
 * Hand-written cases pin the rules for ties, NaN, missing values and duplicate ids. Two tests
 * instead compare the sorts with std::stable_sort on random input of 0 to 70 records, and the last
 * one compares the processor time of id lookups for colliding and for plain ids.
 */
#include "server/db_datastore/assembly.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include "core/testing/cost_growth.h"
#include "server/db_datastore/float_order.h"

namespace tvk::datastore {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// In the total order of floats this NaN ranks above the finite numbers: it comes first where
// shares descend and last where depths ascend.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const std::optional<double> none;

// The layer id is fixed to "L1"; a test that needs a row for another layer overwrites it
// afterwards.
LayerLithologyRecord litho(std::string key, std::int32_t rank, std::optional<double> percentage,
                           std::optional<double> percentage_to = std::nullopt,
                           std::optional<double> percentage_from = std::nullopt) {
  LayerLithologyRecord l;
  l.key = std::move(key);
  l.litho_rank = rank;
  l.layer_id = "L1";
  l.percentage = percentage;
  l.percentage_to = percentage_to;
  l.percentage_from = percentage_from;
  return l;
}

std::vector<std::string> keys(const std::vector<LayerLithologyRecord>& ls) {
  std::vector<std::string> out;
  for (const auto& l : ls) out.push_back(l.key);
  return out;
}

// Each case gives rows in load order and the three results expected from them. In "40 and above,
// then stop" the shares 60, 40, 40, 10 sort to a, c, b, d, since c has the larger rank of the tied
// pair; the main list then takes c and b at 40 and stops at 10. Below 40 a share still counts when
// it equals the first, as with 30 and 30. A NaN in front empties the main list but not the
// dominant one.
TEST(Lithologies, OrderAndKeyLists) {
  struct Case {
    const char* name;
    std::vector<LayerLithologyRecord> in;
    std::vector<std::string> order;
    std::vector<std::string> dominant;
    std::vector<std::string> main;
  } cases[] = {
      {"none", {}, {}, {}, {}},
      {"equal shares by larger rank first",
       {litho("a", 1, 50), litho("b", 2, 30), litho("c", 3, 30)},
       {"a", "c", "b"},
       {"a"},
       {"a"}},
      {"40 and above, then stop",
       {litho("a", 1, 60), litho("b", 2, 40), litho("c", 3, 40), litho("d", 4, 10)},
       {"a", "c", "b", "d"},
       {"a"},
       {"a", "c", "b"}},
      {"equal to the first share",
       {litho("a", 1, 30), litho("b", 2, 30), litho("c", 3, 20)},
       {"b", "a", "c"},
       {"b"},
       {"b", "a"}},
      {"45 45 40", {litho("a", 1, 45), litho("b", 2, 45), litho("c", 3, 40)}, {"b", "a", "c"}, {"b"}, {"b", "a", "c"}},
      {"60 20 45", {litho("a", 1, 60), litho("b", 2, 20), litho("c", 3, 45)}, {"a", "c", "b"}, {"a"}, {"a", "c"}},
      {"percentage_to stands in for percentage",
       {litho("a", 1, none, 70), litho("b", 2, 20)},
       {"a", "b"},
       {"a"},
       {"a"}},
      {"only percentage_from is no share; alone its threshold is 100",
       {litho("a", 1, none, none, 80)},
       {"a"},
       {"a"},
       {"a"}},
      {"without shares last, larger rank first",
       {litho("x", 5, none), litho("a", 1, 10), litho("y", 7, none)},
       {"a", "y", "x"},
       {"a"},
       {"a"}},
      {"no share at all: the first alone", {litho("x", 1, none), litho("y", 2, none)}, {"y", "x"}, {"y"}, {"y"}},
      {"NaN first: dominant kept, main empty", {litho("a", 1, 90), litho("n", 2, kNaN)}, {"n", "a"}, {"n"}, {}},
      {"NaN later ends the list",
       {litho("a", 1, 90), litho("n", 2, kNaN), litho("b", 3, 50)},
       {"n", "a", "b"},
       {"n"},
       {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ls = c.in;
    // Ordering has to come first: both key lists read the front element as the largest share and
    // do not sort for themselves.
    order_lithologies(ls);
    EXPECT_THAT(keys(ls), ElementsAreArray(c.order));
    EXPECT_THAT(dominant_lithology_keys(ls), ElementsAreArray(c.dominant));
    EXPECT_THAT(main_lithology_keys(ls), ElementsAreArray(c.main));
  }
}

// Both "L1" rows go to position 2, the last layer with that id, and are sorted there to b (70), a
// (20). The main list holds b alone, because 20 is neither at least 40 nor equal to 70. The row
// for "nowhere" matches no layer and is dropped without an error.
TEST(Lithologies, AttachedToTheLastLayerOfTheirIdAndOrdered) {
  std::vector<LayerRecord> layers(3);
  layers[0].id = "L1";
  layers[1].id = "L2";
  layers[2].id = "L1";  // a later layer with the same id takes the rows
  auto a = litho("a", 1, 20);
  auto b = litho("b", 2, 70);
  auto c = litho("c", 1, 100);
  c.layer_id = "L2";
  auto stray = litho("s", 1, 10);
  stray.layer_id = "nowhere";
  attach_lithologies(layers, {a, b, c, stray});
  EXPECT_THAT(layers[0].lithologies, IsEmpty());
  EXPECT_THAT(layers[0].main_lithology_keys, IsEmpty());
  EXPECT_THAT(keys(layers[2].lithologies), ElementsAre("b", "a"));
  EXPECT_THAT(layers[2].dominant_lithology_keys, ElementsAre("b"));
  EXPECT_THAT(layers[2].main_lithology_keys, ElementsAre("b"));
  EXPECT_THAT(keys(layers[1].lithologies), ElementsAre("c"));
}

// Only the id is set; the reordering test below relies on the elevation being 0 when nothing
// assigns it.
BoreholeRecord borehole(std::string id) {
  BoreholeRecord b;
  b.id = std::move(id);
  return b;
}

LayerRecord layer(std::string borehole_id, std::string id, double from) {
  LayerRecord l;
  l.borehole_id = std::move(borehole_id);
  l.id = std::move(id);
  l.depth_from = from;
  l.depth_to = from + 1;
  return l;
}

// "A" is requested at positions 0 and 2, so its rows land in list 2, while the row of "X" is
// dropped. Sorting gives -0.0, 0, 0, 10, NaN: negative zero ranks before positive zero, and a1
// stays ahead of a0 because they tie and a1 was read first.
TEST(Layers, GroupedByRequestedBoreholeAndSortedStablyByDepth) {
  std::vector<BoreholeRecord> requested{borehole("A"), borehole("B"), borehole("A"), borehole("C")};
  auto lists = place_by_borehole(requested,
                                 std::vector<LayerRecord>{layer("A", "a2", 10), layer("X", "x", 0), layer("A", "a1", 0),
                                                          layer("B", "b1", 5), layer("A", "a0", 0),
                                                          layer("A", "nan", kNaN), layer("A", "neg", -0.0)},
                                 [](LayerRecord&& r) { return std::move(r); })
                   .lists;
  for (auto& l : lists) sort_layers(l);
  ASSERT_EQ(lists.size(), 4u);
  EXPECT_THAT(lists[0], IsEmpty());  // the later duplicate of A receives the layers
  std::vector<std::string> ids;
  for (const auto& l : lists[2]) ids.push_back(l.id);
  EXPECT_THAT(ids, ElementsAre("neg", "a1", "a0", "a2", "nan"));
  ASSERT_EQ(lists[1].size(), 1u);
  EXPECT_EQ(lists[1][0].id, "b1");
  EXPECT_THAT(lists[3], IsEmpty());
}

TEST(Layers, PlacedRowsKeepTheirPlaceForTheLithologies) {
  // A later layer of the same id takes the rows even when its borehole was not requested.
  std::vector<BoreholeRecord> requested{borehole("A")};
  std::vector<LayerRecord> rows{layer("A", "L1", 0), layer("A", "L2", 1), layer("X", "L1", 2)};
  std::vector<std::string> ids{"L1", "L2", "L1"};
  // The pointers in `placed.placed` refer to elements inside `placed.lists`, so the lists must
  // neither grow nor be reordered before the lithologies are attached.
  auto placed = place_by_borehole(requested, rows, [](LayerRecord&& r) { return std::move(r); });
  ASSERT_EQ(placed.lists.size(), 1u);
  ASSERT_EQ(placed.placed.size(), 3u);
  EXPECT_EQ(placed.placed[2], nullptr);
  auto a = litho("a", 1, 20);
  auto b = litho("b", 1, 50);
  b.layer_id = "L2";
  // "L1" maps to its last load position, 2, whose pointer is null because "X" was not requested.
  // Row a is therefore dropped instead of falling back to the first "L1"; row b reaches "L2" at
  // position 1.
  attach_lithologies(ids, placed.placed, std::vector<LayerLithologyRecord>{a, b},
                     [](LayerLithologyRecord&& r) { return std::move(r); });
  ASSERT_EQ(placed.lists[0].size(), 2u);
  EXPECT_THAT(placed.lists[0][0].lithologies, IsEmpty());
  EXPECT_THAT(placed.lists[0][1].dominant_lithology_keys, ElementsAre("b"));
}

// Lengths up to 70 cover both ways the sort works: insertion for unsorted lists of at most 32
// elements and std::stable_sort above that. The fixed seed makes a failure repeatable.
TEST(Layers, DepthOrderIsThatOfAStableSortAtEveryLength) {
  std::mt19937 random(7);
  for (int n = 0; n <= 70; ++n) {
    std::vector<LayerRecord> layers;
    for (int i = 0; i < n; ++i) {
      // Few distinct depths, so that ties are common.
      layers.push_back(layer("A", std::to_string(i), static_cast<double>(random() % 5)));
    }
    auto expected = layers;
    // A plain `<` is enough for the reference, since the depths are whole numbers from 0 to 4,
    // with no NaN or negative zero.
    std::stable_sort(expected.begin(), expected.end(),
                     [](const LayerRecord& x, const LayerRecord& y) { return x.depth_from < y.depth_from; });
    sort_layers(layers);
    std::vector<std::string> got, want;
    for (const auto& l : layers) got.push_back(l.id);
    for (const auto& l : expected) want.push_back(l.id);
    EXPECT_EQ(got, want) << n << " layers";
  }
}

// The tag is kept in `borehole_id`, which the sort does not read, so it can label a record and
// show where it ended up.
DirectionalData survey(std::optional<double> from, std::optional<double> md, std::string tag = {}) {
  DirectionalData d;
  d.borehole_id = tag;
  d.depth_from = from;
  d.measured_depth = md;
  return d;
}

std::vector<std::string> tags(const std::vector<DirectionalData>& ds) {
  std::vector<std::string> out;
  for (const auto& d : ds) out.push_back(d.borehole_id);
  return out;
}

// A field is used as the key only if every record has it. In the case with one depth_from of 5
// among three records, that value is ignored and the measured depths 10, 20, 30 give b, c, a. When
// neither field is complete the sort throws, except for a list of fewer than two records, which
// returns before any key is looked at.
TEST(DirectionalData, SortedByDepthFromElseMeasuredDepthElseRefused) {
  struct Case {
    const char* name;
    std::vector<DirectionalData> in;
    std::vector<std::string> order;  // empty with `fails`
    bool fails = false;
  } cases[] = {
      {"empty", {}, {}},
      {"single record without keys is never compared", {survey(none, none, "a")}, {"a"}},
      {"by depth_from, ties keep row order",
       {survey(10, 1, "a"), survey(0, 5, "b"), survey(10, 0, "c")},
       {"b", "a", "c"}},
      {"depth_from wins over measured_depth", {survey(10, 0, "a"), survey(0, 9, "b")}, {"b", "a"}},
      {"measured_depth when depth_from is missing somewhere",
       {survey(none, 30, "a"), survey(5, 10, "b"), survey(none, 20, "c")},
       {"b", "c", "a"}},
      {"one key each: refused", {survey(0, none, "a"), survey(none, 10, "b")}, {}, true},
      {"neither key: refused", {survey(none, none, "a"), survey(none, none, "b")}, {}, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ds = c.in;
    if (c.fails) {
      EXPECT_THROW(sort_directional_data(ds), QueryPanic);
      continue;
    }
    sort_directional_data(ds);
    EXPECT_THAT(tags(ds), ElementsAreArray(c.order));
  }
}

TEST(DirectionalData, OrderIsThatOfAStableSortAtEveryLength) {
  // Few distinct keys (signed zeros and a NaN among them), so that ties are common.
  const double keys[] = {3, -0.0, 0.0, -2, kNaN, 1};
  std::mt19937 random(11);
  for (int n = 0; n <= 70; ++n) {
    for (bool by_measured_depth : {false, true}) {
      std::vector<DirectionalData> ds;
      for (int i = 0; i < n; ++i) {
        const double key = keys[random() % std::size(keys)];
        // For the measured depth runs, the middle record lacks depth_from and the others share the
        // value 1. That one gap is what makes the sort fall back to measured_depth.
        ds.push_back(by_measured_depth && i == n / 2 ? survey(none, key, std::to_string(i))
                     : by_measured_depth             ? survey(1, key, std::to_string(i))
                                                     : survey(key, none, std::to_string(i)));
      }
      auto field = by_measured_depth && n > 1 ? &DirectionalData::measured_depth : &DirectionalData::depth_from;
      auto expected = ds;
      // The reference needs the total order here: with NaN among the keys, `<` is not a valid
      // ordering for std::stable_sort.
      std::stable_sort(expected.begin(), expected.end(), [&](const DirectionalData& x, const DirectionalData& y) {
        return total_order_less(*(x.*field), *(y.*field));
      });
      sort_directional_data(ds);
      EXPECT_EQ(tags(ds), tags(expected)) << n << " records, by measured depth: " << by_measured_depth;
    }
  }
}

TEST(IdPositions, LastOrFirstPositionOfEachId) {
  // More ids than the table first has room for, each given twice.
  std::vector<std::string> ids;
  for (int i = 0; i < 1000; ++i) ids.push_back("id-" + std::to_string(i));
  // Built without an expected count, so the tables must grow while they are filled, and earlier
  // entries have to survive that.
  IdPositions last, first;
  for (std::size_t round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      // Id i is given position i in the first round and 1000 + i in the second; `assign` ends with
      // the later value, `assign_first` keeps the earlier one.
      last.assign(ids[i], round * ids.size() + i);
      first.assign_first(ids[i], round * ids.size() + i);
    }
  }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(last.find(ids[i]), ids.size() + i) << ids[i];
    EXPECT_EQ(first.find(ids[i]), i) << ids[i];
  }
  EXPECT_EQ(last.find("id-1000"), no_position);
  EXPECT_EQ(last.find(""), no_position);
  EXPECT_EQ(IdPositions().find("id-0"), no_position);
}

// A repeated id in the request does not repeat the record, and a requested id with no row, such as
// "x", is no error. The reverse, a row whose id was not requested, throws.
TEST(BoreholesByIds, OrderedByFirstRequestedPosition) {
  std::vector<BoreholeRecord> rows{borehole("a"), borehole("b")};
  order_by_request(rows, {"b", "a", "b", "x"});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, "b");
  EXPECT_EQ(rows[1].id, "a");

  // A cycle of three places, and two rows of one id that keep their order.
  std::vector<BoreholeRecord> cycle{borehole("c"), borehole("a"), borehole("b"), borehole("c"), borehole("d")};
  // The two elevations tell the "c" rows apart, so the check can see that the first one read stays
  // first.
  cycle[0].elevation = 1;
  cycle[3].elevation = 2;
  // After sorting the keys, places 0 to 4 are filled from rows 2, 0, 3, 4 and 1.
  order_by_request(cycle, {"b", "c", "d", "a"});
  std::vector<std::pair<std::string, double>> got;
  for (const auto& r : cycle) got.emplace_back(r.id, r.elevation);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, double>>{{"b", 0}, {"c", 1}, {"c", 2}, {"d", 0}, {"a", 0}}));

  std::vector<BoreholeRecord> stray{borehole("a"), borehole("z")};
  EXPECT_THROW(order_by_request(stray, {"a"}), QueryPanic);
}

// Ids chosen offline to fall into one slot of a table of `slots` hashed with the standard
// library's hash, which is the same in every process; a request may send them.
std::vector<std::string> ids_sharing_a_slot(std::size_t count, std::size_t slots) {
  std::vector<std::string> ids;
  for (std::size_t i = 0; ids.size() < count; ++i) {
    std::string id = "id-" + std::to_string(i);
    // The mask picks a slot only if `slots` is a power of two. With an evenly spread hash about
    // one candidate in 4096 passes for a table of that size, so 2048 ids take some eight million
    // tries.
    if ((std::hash<std::string_view>{}(id) & (slots - 1)) == 0) ids.push_back(std::move(id));
  }
  return ids;
}

TEST(IdPositions, CollidingIdsCostNoMoreThanOthers) {
  // A table for 2048 ids has 4096 slots.
  const std::vector<std::string> flood = ids_sharing_a_slot(2048, 4096);
  std::vector<std::string> plain;
  // The same number of ids, so both runs ask for a table of the same size and differ only in the
  // ids themselves.
  for (std::size_t i = 0; i < flood.size(); ++i) plain.push_back("id-" + std::to_string(1000000 + i));
  auto placed = [](const std::vector<std::string>& ids) {
    // The returned closure holds a reference to the id list, which must outlive it.
    return [&ids](std::size_t) {
      const IdPositions positions = last_positions(ids, [](const std::string& id) -> const std::string& { return id; });
      std::size_t found = 0;
      for (const auto& id : ids) found += positions.find(id) != no_position;
      return found == ids.size();
    };
  };
  auto flooded = placed(flood);
  auto normal = placed(plain);
  // Confirms that every colliding id is found before any time is measured.
  ASSERT_TRUE(flooded(0));
  const auto t = tvk::testing::best_of_rounds(
      [&](std::size_t k) { return tvk::testing::cpu_seconds_per_call(k == 0 ? flooded : normal, 0); }, 2);
  // Comparing a ratio, not seconds, keeps the limit independent of the machine's speed; index 0 is
  // the colliding set and 1 the plain one.
  EXPECT_LT(t[0] / t[1], 3.0) << t[0] << " s against " << t[1] << " s";
}

}  // namespace
}  // namespace tvk::datastore
