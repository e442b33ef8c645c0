// Which requested logs a source answers, and the check that every requested log was found.
#include "server/borehole_logs/log_values.h"

#include <gtest/gtest.h>

#include "core/testing/cost_growth.h"
#include "helpers/log/log.h"
#include "las_reader/las_reader.h"
#include "server/borehole_logs/testing/las_sample.h"

namespace tvk::borehole_logs {
namespace {

using datastore::LogValuesRecord;
using datastore::LogValuesRequest;

LogValuesRequest pair(std::string id, std::string name) {
  LogValuesRequest r;
  r.borehole.id = std::move(id);
  r.log_name = std::move(name);
  return r;
}

LogValuesRecord record(std::string id, std::string name) {
  return LogValuesRecord{std::move(id),
                         {std::move(name), {}, {}},
                         std::make_shared<const datastore::ValueColumn>(),
                         std::make_shared<const datastore::DepthColumn>()};
}

// A source answers the pairs of its own borehole, in request order with repeats, whose name its
// granted logs hold exactly (all of them when rights are not enforced).
TEST(LogValues, ASourceAnswersThePairsOfItsBoreholeWhoseNameIsAllowed) {
  testing::LasSample sample;
  sample.curves = "DEPT.M : d\nGR.API : g\nSP. : s\n";
  sample.data = "0 1 2\n";
  LasSource source{"B1", sample.text(), std::nullopt, std::nullopt};
  auto las = las::parse_las(source.text);
  ASSERT_TRUE(las);
  const std::vector<LogValuesRequest> requests = {pair("B1", "SP"), pair("B2", "GR"), pair("B1", "GR"),
                                                  pair("B1", "SP")};
  const RequestsByBorehole by_borehole(requests);
  using Allowed = std::optional<std::vector<std::string>>;
  using Names = std::vector<std::string>;
  struct Case {
    Allowed allowed;
    Names names;
  };
  const Case cases[] = {
      {std::nullopt, {"SP", "GR", "SP"}},
      {Names{"GR", "XX"}, {"GR"}},
      {Names{"gr", "sp"}, {}},
      {Names{}, {}},
  };
  for (const auto& c : cases) {
    source.permitted_logs = c.allowed;
    std::vector<LogValuesRecord> records;
    ASSERT_TRUE(append_las_log_values(source, *las, by_borehole, records));
    Names names;
    for (const auto& r : records) {
      EXPECT_EQ(r.borehole_id, "B1");
      names.push_back(r.log.name);
    }
    EXPECT_EQ(names, c.names);
  }
}

// Each requested log finds its borehole by its id, in request order; a log of a borehole not
// returned is left out.
TEST(LogValues, PairsEachRequestedLogWithTheBoreholeOfItsId) {
  std::vector<datastore::BoreholeRecord> boreholes(2);
  boreholes[0].id = "B2";
  boreholes[0].srs = "EPSG:2";
  boreholes[1].id = "B1";
  boreholes[1].srs = "EPSG:1";
  const RequestedLogName requested[] = {{"B1", "GR"}, {"B3", "GR"}, {"B2", "SP"}, {"B1", "GR"}};
  auto pairs = pair_requested_logs(requested, boreholes);
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[0].borehole.srs, "EPSG:1");
  EXPECT_EQ(pairs[0].log_name, "GR");
  EXPECT_EQ(pairs[1].borehole.srs, "EPSG:2");
  EXPECT_EQ(pairs[1].log_name, "SP");
  EXPECT_EQ(pairs[2].borehole.id, "B1");
}

// Pairing n distinct requested logs with their n boreholes, and each of n sources with its
// requests, is one lookup each: doubling n about doubles the cost.
TEST(LogValues, PairingCostGrowsLinearly) {
  auto run = [](std::size_t n) {
    std::vector<datastore::BoreholeRecord> boreholes(n);
    std::vector<std::string> names(n);
    std::vector<RequestedLogName> requested(n);
    for (std::size_t i = 0; i < n; ++i) {
      boreholes[i].id = "B" + std::to_string(i);
      names[i] = "L" + std::to_string(i);
    }
    // Requested in the reverse order of the boreholes, so that no scan finds its borehole early.
    for (std::size_t i = 0; i < n; ++i) requested[i] = {boreholes[n - 1 - i].id, names[i]};
    auto pairs = pair_requested_logs(requested, boreholes);
    const RequestsByBorehole by_borehole(pairs);
    std::size_t found = 0;
    for (const auto& b : boreholes) found += by_borehole.names_of(b.id).size();
    EXPECT_EQ(found, n);
  };
  const auto ratios = tvk::testing::doubling_ratios(run, 12'500);
  for (double r : ratios) EXPECT_LT(r, 2.5) << tvk::testing::ratios_text(ratios);
}

TEST(LogValues, EveryRequestedPairNeedsARecord) {
  const std::vector<LogValuesRequest> requests = {pair("B1", "GR"), pair("B1", "GR"), pair("B2", "SP\"x")};
  struct Case {
    std::vector<LogValuesRecord> records;
    bool ok;
    std::string logged;  // the ERROR event, when one is written
  };
  const Case cases[] = {
      {{record("B1", "GR"), record("B2", "SP\"x")}, true, ""},
      {{record("B1", "GR"), record("B1", "GR"), record("B2", "SP\"x")}, true, ""},
      {{record("B1", "GR")}, false, R"(Not found logs: [("B2", "SP\"x")])"},
      {{}, false, R"(Not found logs: [("B1", "GR"), ("B2", "SP\"x")])"},
      {{record("B1", "GR"), record("B2", "SP\"x"), record("B2", "GR")}, false, ""},  // answers no pair
  };
  for (const auto& c : cases) {
    log::ScopedCapture capture;
    auto checked = check_all_found(requests, c.records);
    EXPECT_EQ(checked.has_value(), c.ok);
    if (!checked) {
      EXPECT_EQ(checked.error().datastore_error()->kind(), datastore::DatastoreError::Kind::NotFound);
    }
    auto events = capture.events_of(kLogTarget);
    if (c.logged.empty()) {
      EXPECT_TRUE(events.empty());
    } else {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].level, log::Level::Error);
      EXPECT_EQ(events[0].message, c.logged);
    }
  }
}

}  // namespace
}  // namespace tvk::borehole_logs
