// Which requested logs a source answers, and the check that every requested log was found.
#include "server/borehole_logs/log_values.h"

#include <gtest/gtest.h>

#include "helpers/log/log.h"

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
  return LogValuesRecord{std::move(id), {std::move(name), {}, {}}, {}, {}};
}

TEST(LogValues, MatchesAPairOfTheBoreholeWhoseNameIsAllowed) {
  using Allowed = std::optional<std::vector<std::string>>;
  struct Case {
    std::string borehole;
    Allowed allowed;
    std::optional<std::string> matched;
  };
  const Case cases[] = {
      {"B1", std::nullopt, "GR"},
      {"B2", std::nullopt, std::nullopt},
      {"B1", std::vector<std::string>{"SP", "GR"}, "GR"},
      {"B1", std::vector<std::string>{"gr"}, std::nullopt},
      {"B1", std::vector<std::string>{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(match_requested_log(c.borehole, c.allowed, pair("B1", "GR")), c.matched);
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
