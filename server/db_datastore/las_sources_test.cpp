// The loader over a real database: the three storage kinds, the sources it skips with a WARN
// event, the kinds that end it and the rights it hands on.
#include "server/db_datastore/las_sources.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "core/cancellation.h"
#include "database/testing/test_database.h"
#include "helpers/log/log.h"
#include "server/borehole_logs/testing/las_sample.h"
#include "server/datastore_api/testing/refusal.h"
#include "server/db_datastore/pooled_operation.h"

namespace tvk::datastore {
namespace {

using borehole_logs::LasSource;
using borehole_logs::testing::log_row;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kLas =
    "~V\nVERS. 2.0 : v\nWRAP. NO : w\n~W\nSTRT.M 0 : s\nSTOP.M 1 : s\nSTEP.M 1 : s\nNULL. -999.25 : n\n"
    "COMP. c : c\nWELL. w : w\nFLD. f : f\nLOC. l : l\nSRVC. s : s\n~C\nDEPT.M : d\nGR.API : g\n~A\n0 1\n1 2\n";

constexpr std::size_t kLargeText = std::size_t{4} << 20;

// A text field's value; empty for a field of another type.
std::string text_of(const log::Value& v) {
  const auto* s = std::get_if<std::string>(&v);
  return s ? *s : std::string();
}

struct Handed {
  std::string borehole_id;
  std::string text;
  std::optional<std::string> path;
  std::optional<std::vector<std::string>> permitted;
};

class LasSources : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::string(std::filesystem::temp_directory_path() / ("tvk-log-sources-" + std::to_string(::getpid())));
    std::filesystem::create_directories(*dir_ + "/logs");
    std::ofstream(*dir_ + "/logs/good.las") << kLas;
    std::ofstream(*dir_ + "/logs/latin1.las") << "~V\nVERS. 2.0 : \xe4\xf6\xfc\n";
    std::ofstream(*dir_ + "/logs/broken.las") << "not a las text";
    ASSERT_EQ(::mkfifo((*dir_ + "/logs/fifo.las").c_str(), 0600), 0);
    std::filesystem::create_directories(*dir_ + "/logs/dir.las");
    std::string sql =
        "INSERT INTO boreholes (id, northing, easting, elevation, srs, total_length) SELECT id, 0, 0, 0, "
        "'EPSG:2056', 1 FROM unnest(ARRAY['M', 'K1', 'K2', 'R', 'S', 'P', 'F', 'U']) AS id;\n";
    sql += "INSERT INTO borehole_logs VALUES " + log_row("M", "IN_DATABASE", "") + ", " +
           log_row("M", "LAS_INTERNAL", kLas) + ", " + log_row("M", "LAS_INTERNAL", "~V\xff") + ", " +
           log_row("M", "LAS_EXTERNAL", "logs/good.las") + ", " + log_row("M", "LAS_EXTERNAL", "logs/missing.las") +
           ", " + log_row("M", "LAS_EXTERNAL", "logs/latin1.las") + ", " +
           log_row("M", "LAS_EXTERNAL", "logs/fifo.las") + ", " + log_row("M", "LAS_EXTERNAL", "logs/dir.las") + ", " +
           log_row("M", "LAS_EXTERNAL", "logs/\xfe.las") + ", " + log_row("M", "IN_DATABASE", "ignored") + ", " +
           log_row("K1", "LAS_INTERNAL", kLas) + ", " + log_row("K1", "las_internal", kLas) + ", " +
           log_row("K1", "LAS_INTERNAL", kLas) + ", " + log_row("K2", "LAS_INTERNAL ", kLas) + ", " +
           log_row("R", "LAS_INTERNAL", kLas) + ", " + log_row("S", "LAS_INTERNAL", kLas) + ", " +
           log_row("S", "LAS_INTERNAL", kLas) + ", " + log_row("P", "LAS_INTERNAL", "broken") + ", " +
           log_row("P", "LAS_EXTERNAL", "logs/broken.las") + ", " + log_row("F", "LAS_EXTERNAL", "logs/good.las") +
           ";\n";
    // A text that fills a batch of its own, so that the next one is fetched after its step, and
    // that is larger than what a pooled connection keeps.
    sql += "INSERT INTO borehole_logs VALUES ('U', 'LAS_INTERNAL', convert_to(repeat('x', " +
           std::to_string(kLargeText) + "), 'UTF8')), " + log_row("U", "LAS_INTERNAL", kLas) + ";\n";
    // Many heads of one borehole: more than a call reads unweighed.
    sql +=
        "INSERT INTO boreholes (id, northing, easting, elevation, srs, total_length) VALUES ('H', 0, 0, 0, "
        "'EPSG:2056', 1);\nINSERT INTO borehole_logs SELECT 'H', 'LAS_EXTERNAL', convert_to('logs/none-' || i || "
        "'.las', 'UTF8') FROM generate_series(1, 2000) AS i;\n";
    sql +=
        "INSERT INTO log_rights VALUES ('GR', 'R', 'ann', NULL, NULL), ('CALI', 'R', NULL, 'geo', NULL), "
        "('SP', 'R', 'bob', NULL, NULL), ('GR', 'S', 'ann', NULL, NULL);\n";
    url_ = new std::string(db::testing::schema_database("log_sources", sql));
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(*dir_);
    delete dir_;
    delete url_;
  }

  static std::shared_ptr<const db::DatastoreSettings> state(bool enforce, std::optional<std::string> data_storage) {
    auto s = db::create(*url_, std::move(data_storage), std::nullopt, *parse_language_id("de"), enforce, 1);
    EXPECT_TRUE(s) << s.error().message;
    return *s;
  }

  // Runs the loader and records what the step was handed.
  static DsResult<std::vector<std::string>> load(const db::DatastoreSettings& s, std::vector<std::string> ids,
                                                 std::optional<Credentials> credentials, std::vector<Handed>& handed,
                                                 runtime::MemoryBudget& budget = runtime::unbounded_budget()) {
    return load_las_sources(
        s, std::move(ids), std::move(credentials),
        [&](LasSource source) -> Result<void, Report> {
          handed.push_back({source.borehole_id, source.text, source.path, source.permitted_logs});
          return {};
        },
        budget);
  }

  static inline std::string* dir_ = nullptr;
  static inline std::string* url_ = nullptr;
};

TEST_F(LasSources, HandsOnEveryReadableTextAndWarnsOfTheOthers) {
  log::ScopedCapture capture;
  std::vector<Handed> handed;
  auto s = state(false, *dir_ + "/");
  auto tables = load(*s, {"M"}, std::nullopt, handed);
  ASSERT_TRUE(tables) << tables.error().message();
  EXPECT_THAT(*tables, ElementsAre("M", "M"));
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_EQ(handed[0].text, kLas);
  EXPECT_EQ(handed[0].path, std::nullopt);
  EXPECT_EQ(handed[1].text, kLas);
  EXPECT_EQ(handed[1].path, *dir_ + "/logs/good.las");
  for (const auto& h : handed) EXPECT_EQ(h.permitted, std::nullopt);

  struct Warned {
    std::string message;
    std::string path;  // empty: no path field
  };
  const std::vector<Warned> expected = {
      {"Failed to decode LAS from the database as UTF-8", ""},
      {"Failed to load LAS file from the file system", *dir_ + "/logs/missing.las"},
      {"Failed to load LAS file from the file system", *dir_ + "/logs/latin1.las"},
      {"Failed to load LAS file from the file system", *dir_ + "/logs/fifo.las"},
      {"Failed to load LAS file from the file system", *dir_ + "/logs/dir.las"},
      {"Failed to decode LAS path from the database as UTF-8", ""},
  };
  auto events = capture.events_of(borehole_logs::kLogTarget);
  ASSERT_EQ(events.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(events[i].level, log::Level::Warn);
    EXPECT_EQ(events[i].message, expected[i].message);
    std::map<std::string, log::Value> fields;
    for (const auto& f : events[i].fields) fields[f.name] = f.value;
    EXPECT_EQ(text_of(fields["borehole_id"]), "M");
    EXPECT_TRUE(std::holds_alternative<log::Display>(fields["error"])) << i;
    EXPECT_EQ(text_of(fields["path"]), expected[i].path) << i;
  }
}

TEST_F(LasSources, GluesDataStorageToTheStoredPathAsText) {
  std::vector<Handed> handed;
  // Without a trailing separator the setting is glued to the stored path's first component.
  auto glued = state(false, *dir_ + "/lo");
  ASSERT_TRUE(load(*glued, {"M"}, std::nullopt, handed));
  ASSERT_EQ(handed.size(), 1u);  // the database text only: there is no "…/lologs/good.las"
  EXPECT_EQ(las_file_path(std::string("/data/"), "a/b.las"), "/data/a/b.las");
  EXPECT_EQ(las_file_path(std::string("/data"), "a/b.las"), "/dataa/b.las");
  EXPECT_EQ(las_file_path(std::string("/data/"), "/abs.las"), "/data//abs.las");
  EXPECT_EQ(las_file_path(std::nullopt, "a/b.las"), "a/b.las");
  EXPECT_EQ(las_file_path(std::string(), "a/b.las"), "a/b.las");
}

TEST_F(LasSources, AnUnknownStorageKindEndsTheWholeLoad) {
  auto s = state(false, std::nullopt);
  for (const char* id : {"K1", "K2"}) {
    std::vector<Handed> handed;
    auto tables = load(*s, {id}, std::nullopt, handed);
    ASSERT_FALSE(tables) << id;
    ASSERT_NE(tables.error().datastore_error(), nullptr);
    EXPECT_EQ(tables.error().datastore_error()->kind(), DatastoreError::Kind::NotFound);
    // Rows before the unknown one were handed on already; none after it.
    EXPECT_EQ(handed.size(), std::string(id) == "K1" ? 1u : 0u) << id;
  }
}

TEST_F(LasSources, TheFirstFailureOfTheStepEndsTheLoad) {
  auto s = state(false, std::nullopt);
  int calls = 0;
  auto tables = load_las_sources(
      *s, {"S"}, std::nullopt,
      [&](LasSource) -> Result<void, Report> {
        ++calls;
        return unexpected(Report::from(DatastoreError::failed_to_parse_las("step")));
      },
      runtime::unbounded_budget());
  ASSERT_FALSE(tables);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(tables.error().datastore_error()->text(), "step");
}

// Work for a call that is gone stops before the next source.
TEST_F(LasSources, AGoneCallStopsBetweenSources) {
  auto s = state(false, std::nullopt);
  std::stop_source call;
  CancellationScope scope(call.get_token());
  int calls = 0;
  auto tables = load_las_sources(
      *s, {"S"}, std::nullopt,
      [&](LasSource) -> Result<void, Report> {
        ++calls;
        call.request_stop();
        return {};
      },
      runtime::unbounded_budget());
  ASSERT_FALSE(tables);
  EXPECT_EQ(tables.error().message(), kCancelledWorkText);
  EXPECT_EQ(calls, 1);
}

// A text is weighed before it is loaded (a database text three times: libpq's buffer, the result
// and the copy, the two texts of S together at the copies of both and the buffer and result of
// the larger; a file once), and the heads as they arrive; what the bound has no room for ends the
// load with RESOURCE_EXHAUSTED before its step.
TEST_F(LasSources, WeighsEachTextBeforeItIsLoaded) {
  struct Case {
    std::string id;
    std::size_t limit;
    std::size_t handed;
    std::string refusal;  // empty: none
  };
  const Case cases[] = {
      {"S", 4 * kLas.size() - 1, 0, "The LAS text of borehole S and those loaded with it"},
      {"S", 4 * kLas.size(), 2, ""},
      {"R", 3 * kLas.size() - 1, 0, "The LAS text of borehole R"},
      {"R", 3 * kLas.size(), 1, ""},
      {"F", kLas.size() - 1, 0, "The LAS file of borehole F"},
      {"F", kLas.size(), 1, ""},
      {"H", std::size_t{512} << 10, 0, "The log sources of the boreholes requested"},
  };
  auto s = state(false, *dir_ + "/");
  for (const auto& c : cases) {
    runtime::MemoryBudget budget(c.limit, [] { return std::size_t{0}; });
    std::vector<Handed> handed;
    auto tables = load(*s, {c.id}, std::nullopt, handed, budget);
    EXPECT_EQ(handed.size(), c.handed) << c.id << " " << c.limit;
    if (c.refusal.empty()) {
      EXPECT_TRUE(tables) << tables.error().message();
      continue;
    }
    ASSERT_FALSE(tables);
    EXPECT_THAT(tables.error(), datastore::testing::IsRefusalStartingWith(c.refusal + " would take "));
  }
}

TEST_F(LasSources, HandsOnTheGrantedLogsOnlyWhenRightsAreEnforced) {
  struct Case {
    bool enforce;
    std::optional<Credentials> credentials;
    std::optional<std::vector<std::string>> r_logs;
    std::optional<std::vector<std::string>> s_logs;
  };
  using List = std::vector<std::string>;
  const Case cases[] = {
      {false, Credentials{"ann", {"geo"}, std::nullopt}, std::nullopt, std::nullopt},
      {true, Credentials{"ann", {"geo"}, std::nullopt}, List{"CALI", "GR"}, List{"GR"}},
      {true, Credentials{"bob", {}, std::nullopt}, List{"SP"}, List{}},
      {true, std::nullopt, List{}, List{}},
  };
  for (const auto& c : cases) {
    std::vector<Handed> handed;
    auto tables = load(*state(c.enforce, std::nullopt), {"R", "S"}, c.credentials, handed);
    ASSERT_TRUE(tables);
    ASSERT_EQ(handed.size(), 3u);
    for (auto& h : handed) {
      if (h.permitted) std::sort(h.permitted->begin(), h.permitted->end());
      EXPECT_EQ(h.permitted, h.borehole_id == "R" ? c.r_logs : c.s_logs) << h.borehole_id << " " << c.enforce;
    }
  }
}

TEST_F(LasSources, AnEmptyListLoadsNothing) {
  std::vector<Handed> handed;
  auto tables = load(*state(true, std::nullopt), {}, Credentials{}, handed);
  ASSERT_TRUE(tables);
  EXPECT_THAT(*tables, IsEmpty());
  EXPECT_THAT(handed, IsEmpty());
}

TEST_F(LasSources, HandsOnATextThatDoesNotParseAsItIs) {
  log::ScopedCapture capture;
  std::vector<Handed> handed;
  ASSERT_TRUE(load(*state(false, *dir_ + "/"), {"P"}, std::nullopt, handed));
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_EQ(handed[0].text, "broken");
  EXPECT_EQ(handed[0].path, std::nullopt);
  EXPECT_EQ(handed[1].text, "not a las text");
  EXPECT_EQ(handed[1].path, *dir_ + "/logs/broken.las");
  EXPECT_THAT(capture.events_of(borehole_logs::kLogTarget), IsEmpty());  // the readers parse, not the loader
}

// The rows are read in one snapshot: a row updated after the heads were read (the update moves
// it) still gives the text that it held when the load began, not nothing.
TEST_F(LasSources, ARowUpdatedDuringTheLoadGivesTheTextItHeld) {
  auto writer = db::DbConnection::open(*url_);
  ASSERT_TRUE(writer);
  auto s = state(false, std::nullopt);
  std::vector<std::string> texts;
  auto tables = load_las_sources(
      *s, {"U"}, std::nullopt,
      [&](LasSource source) -> Result<void, Report> {
        texts.push_back(source.text);
        if (texts.size() == 1) {
          auto updated = (*writer)->execute(db::SqlWriter(
              "UPDATE borehole_logs SET log = convert_to('~V changed', 'UTF8') WHERE borehole_id = 'U' AND "
              "octet_length(log) < 1000"));
          EXPECT_TRUE(updated) << updated.error().message;
        }
        return {};
      },
      runtime::unbounded_budget());
  ASSERT_TRUE(tables) << tables.error().message();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].size(), kLargeText);
  EXPECT_EQ(texts[1], kLas);
  db::SqlWriter restore("UPDATE borehole_logs SET log = convert_to(");
  restore.bind(db::BindValue::text(kLas)).text(", 'UTF8') WHERE borehole_id = 'U' AND octet_length(log) < 1000");
  auto restored = (*writer)->execute(restore);
  EXPECT_TRUE(restored) << restored.error().message;
}

// The connection that reads the snapshot is held until the last database text is fetched, and
// given back before the rows after it are handed on.
TEST_F(LasSources, HoldsItsConnectionOnlyUntilTheLastDatabaseText) {
  auto s = state(false, *dir_ + "/");
  std::vector<std::pair<bool, std::size_t>> idle;  // (a file's text, idle connections in its step)
  auto tables = load_las_sources(
      *s, {"M"}, std::nullopt,
      [&](LasSource source) -> Result<void, Report> {
        idle.emplace_back(source.path.has_value(), s->pool->status().idle);
        return {};
      },
      runtime::unbounded_budget());
  ASSERT_TRUE(tables) << tables.error().message();
  const std::vector<std::pair<bool, std::size_t>> expected = {{false, 0}, {true, 1}};
  EXPECT_EQ(idle, expected);
}

// libpq never shrinks a connection's input buffer: a connection that took a large text is closed
// when the load gives it back, and the next call gets a connection without that buffer.
TEST_F(LasSources, AConnectionThatTookALargeTextIsNotKept) {
  auto s = state(false, std::nullopt);
  auto largest_row = [&] {
    auto bytes = run_on_pooled_connection(
        *s->pool, [](db::DbConnection& c) -> DsResult<std::size_t> { return c.largest_row_bytes(); });
    EXPECT_TRUE(bytes);
    return bytes ? *bytes : 0;
  };
  std::vector<Handed> handed;
  ASSERT_TRUE(load(*s, {"S"}, std::nullopt, handed));
  EXPECT_EQ(s->pool->status().connections, 1u);
  EXPECT_GT(largest_row(), kLas.size());
  ASSERT_TRUE(load(*s, {"U"}, std::nullopt, handed));
  EXPECT_EQ(handed.size(), 4u);
  EXPECT_EQ(s->pool->status().connections, 0u);
  EXPECT_LT(largest_row(), db::largest_kept_row_bytes);
}

// A step that throws while the snapshot is open ends the load with an error, and the snapshot
// with it: the connection is closed rather than pooled inside its transaction, and the next load
// is served.
TEST_F(LasSources, AStepThatThrowsLeavesNoTransactionOpen) {
  auto s = state(false, std::nullopt);
  std::vector<Handed> handed;
  ASSERT_TRUE(load(*s, {"S"}, std::nullopt, handed));
  ASSERT_EQ(s->pool->status().connections, 1u);
  auto thrown = load_las_sources(
      *s, {"S"}, std::nullopt,
      [](LasSource) -> Result<void, Report> { throw std::runtime_error("a step that fails abnormally"); },
      runtime::unbounded_budget());
  EXPECT_FALSE(thrown);
  EXPECT_EQ(s->pool->status().connections, 0u);
  handed.clear();
  EXPECT_TRUE(load(*s, {"S"}, std::nullopt, handed));
  EXPECT_EQ(handed.size(), 2u);
}

}  // namespace
}  // namespace tvk::datastore
