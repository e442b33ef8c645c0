// Which requested logs a source answers, and the check that every requested log was found.
#include "server/borehole_logs/log_values.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "core/testing/cost_growth.h"
#include "helpers/log/log.h"
#include "helpers/runtime/process_memory.h"
#include "las_reader/las_reader.h"
#include "server/borehole_logs/testing/las_sample.h"
#include "server/datastore_api/testing/refusal.h"

namespace tvk::borehole_logs {
namespace {

using datastore::LogValuesRecord;
using datastore::LogValuesRequest;

LogValuesRequest pair(std::string id, std::string name) {
  datastore::BoreholeRecord borehole;
  borehole.id = std::move(id);
  return LogValuesRequest{std::make_shared<const datastore::BoreholeRecord>(std::move(borehole)), std::move(name)};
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
    ASSERT_TRUE(append_las_log_values(source, *las, by_borehole, records, runtime::unbounded_budget()));
    Names names;
    for (const auto& r : records) {
      EXPECT_EQ(r.borehole_id, "B1");
      names.push_back(r.log.name);
    }
    EXPECT_EQ(names, c.names);
  }
}

// Each requested log finds its borehole by its id, in request order; a log of a borehole not
// returned is left out, and the pairs of one borehole share its record.
TEST(LogValues, PairsEachRequestedLogWithTheBoreholeOfItsId) {
  std::vector<datastore::BoreholeRecord> boreholes(2);
  boreholes[0].id = "B2";
  boreholes[0].srs = "EPSG:2";
  boreholes[1].id = "B1";
  boreholes[1].srs = "EPSG:1";
  const RequestedLogName requested[] = {{"B1", "GR"}, {"B3", "GR"}, {"B2", "SP"}, {"B1", "GR"}};
  auto pairs = pair_requested_logs(requested, boreholes, runtime::unbounded_budget());
  ASSERT_TRUE(pairs);
  ASSERT_EQ(pairs->size(), 3u);
  EXPECT_EQ((*pairs)[0].borehole->srs, "EPSG:1");
  EXPECT_EQ((*pairs)[0].log_name, "GR");
  EXPECT_EQ((*pairs)[1].borehole->srs, "EPSG:2");
  EXPECT_EQ((*pairs)[1].log_name, "SP");
  EXPECT_EQ((*pairs)[2].borehole->id, "B1");
  EXPECT_EQ((*pairs)[2].borehole, (*pairs)[0].borehole);
  EXPECT_EQ(requested_borehole_ids(*pairs), (std::vector<std::string>{"B1", "B2"}));
}

// 100,000 pairs of one borehole with a large record hold the record once, as the allocator counts
// them, and the room taken before they are made covers them; without that room they are refused.
TEST(LogValues, ManyPairsOfOneBoreholeTakeRoomForOneRecord) {
  constexpr std::size_t n = 100'000;
  std::vector<datastore::BoreholeRecord> boreholes(1);
  boreholes[0].id = "B1";
  boreholes[0].srs = std::string(4096, 'x');  // a copy per pair would hold 400 MB
  const std::vector<RequestedLogName> requested(n, {"B1", "a log name longer than a short text"});
  const std::size_t bytes = log_pairs_bytes(requested, boreholes.size());

  runtime::MemoryBudget tight(bytes - 1, [] { return std::size_t{0}; });
  auto refused = pair_requested_logs(requested, boreholes, tight);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), datastore::testing::IsRefusalStartingWith("The log pairs requested"));

  runtime::MemoryBudget room(bytes, [] { return std::size_t{0}; });
  const std::size_t before = runtime::allocated_bytes();
  auto pairs = pair_requested_logs(requested, std::move(boreholes), room);
  const std::size_t held = runtime::allocated_bytes() - before;
  ASSERT_TRUE(pairs);
  ASSERT_EQ(pairs->size(), n);
  EXPECT_EQ(pairs->back().borehole, pairs->front().borehole);
  EXPECT_GE(bytes + 4096, held) << "beyond what an allocator adds to round the pairs' block up to its page";
  EXPECT_LE(bytes, 2 * held) << "a bound this loose refuses what fits";
}

// Pairing n distinct requested logs with their n boreholes, and each of n sources with its
// requests, is one lookup each: doubling n about doubles the cost. The inputs are made outside
// the timed part, and the sizes keep the tables within a processor's cache.
TEST(LogValues, PairingCostGrowsLinearly) {
  constexpr std::size_t most = 10'000;
  std::vector<datastore::BoreholeRecord> boreholes(most);
  std::vector<std::string> names(most);
  for (std::size_t i = 0; i < most; ++i) {
    boreholes[i].id = "B" + std::to_string(i);
    names[i] = "L" + std::to_string(i);
  }
  // For each n, the first n boreholes requested in reverse order, so that no scan finds its
  // borehole early.
  std::map<std::size_t, std::vector<RequestedLogName>> requested;
  for (std::size_t n : {2'500u, 5'000u, 10'000u}) {
    auto& r = requested[n];
    for (std::size_t i = 0; i < n; ++i) r.push_back({boreholes[n - 1 - i].id, names[i]});
  }
  auto prepare = [&](std::size_t n) {
    return std::vector<datastore::BoreholeRecord>(boreholes.begin(), boreholes.begin() + static_cast<long>(n));
  };
  auto run = [&](std::vector<datastore::BoreholeRecord> some) {
    const std::size_t n = some.size();
    auto pairs = pair_requested_logs(requested.at(n), std::move(some), runtime::unbounded_budget());
    const RequestsByBorehole by_borehole(*pairs);
    std::size_t found = 0;
    for (std::size_t i = 0; i < n; ++i) found += by_borehole.names_of(boreholes[i].id).size();
    EXPECT_EQ(found, n);
  };
  const auto ratios = tvk::testing::prepared_doubling_ratios(prepare, run, 2'500);
  for (double r : ratios) EXPECT_LT(r, tvk::testing::kMostPerDoubling) << tvk::testing::ratios_text(ratios);
}

// Checking n requested pairs against their n records is one lookup each. The sizes keep the
// tables within a processor's cache, where a process beside it weighs on each size alike.
TEST(LogValues, CheckingThatAllWereFoundCostsTheirNumber) {
  constexpr std::size_t most = 10'000;
  std::vector<LogValuesRequest> requests;
  std::vector<LogValuesRecord> records;
  for (std::size_t i = 0; i < most; ++i) {
    requests.push_back(pair("B" + std::to_string(i % 100), "L" + std::to_string(i)));
    records.push_back(record("B" + std::to_string(i % 100), "L" + std::to_string(i)));
  }
  std::map<std::size_t, std::pair<std::vector<LogValuesRequest>, std::vector<LogValuesRecord>>> inputs;
  for (std::size_t n : {2'500u, 5'000u, 10'000u}) {
    inputs[n] = {{requests.begin(), requests.begin() + static_cast<long>(n)},
                 {records.rbegin() + static_cast<long>(most - n), records.rend()}};  // found in reverse
  }
  auto run = [&](std::size_t n) {
    const auto& [r, found] = inputs.at(n);
    EXPECT_TRUE(check_all_found(r, found));
  };
  const auto ratios = tvk::testing::doubling_ratios(run, 2'500);
  for (double r : ratios) EXPECT_LT(r, tvk::testing::kMostPerDoubling) << tvk::testing::ratios_text(ratios);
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
