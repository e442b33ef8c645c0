// The log methods end to end: a TLS client against the dispatch and handlers over a datastore on
// a real PostgreSQL database, with logs stored as database texts, as files and in tables.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "core/testing/read_file.h"
#include "helpers/log/log.h"
#include "helpers/runtime/memory_budget.h"
#include "helpers/runtime/process_memory.h"
#include "helpers/runtime/testing/reading_every_take.h"
#include "server/borehole_logs/testing/las_sample.h"
#include "server/datastore_api/testing/refusal.h"
#include "server/db_datastore/db_datastore.h"
#include "server/dispatch/paced_reply.h"
#include "server/handlers/borehole_service_impl.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/streamed.h"
#include "tests/support/tls_server.h"

namespace tvk {
namespace {

namespace pb = tvk_borehole;
using borehole_logs::testing::bytea;
using borehole_logs::testing::log_row;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using tvk::testing::read_stream;
using tvk::testing::Streamed;

using tvk::testing::read_file;

struct Las {
  std::string curves = "DEPT.M : depth\nGR.API : gamma ray\nCALI.IN : caliper\n";
  std::string data = "10 1 -999.25\n20 3 4\n";
  std::string index_unit = "M";
  bool wrapped = false;
  std::string extra;  // ~P and ~O sections

  std::string text() const {
    const std::string& u = index_unit;
    return std::string("~V\nVERS. 2.0 : v\nWRAP. ") + (wrapped ? "YES" : "NO") + " : w\n~W\nSTRT." + u +
           " 10 : START DEPTH\nSTOP." + u + " 20 : s\nSTEP." + u +
           " 10 : s\nNULL. -999.25 : n\nCOMP. c : company\nWELL. w : w\nFLD. f : f\nLOC. l : l\nSRVC. s : s\n~C\n" +
           curves + extra + "~A\n" + data;
  }
};

std::string boreholes(const std::vector<std::string>& ids) {
  std::string sql = "INSERT INTO boreholes (id, northing, easting, elevation, srs, total_length) VALUES ";
  for (std::size_t i = 0; i < ids.size(); ++i) sql += (i ? ", ('" : "('") + ids[i] + "', 0, 0, 0, 'EPSG:2056', 1)";
  return sql + ";\n";
}

// A: a database text and table logs; B: a wrapped file in feet; C: no logs; D: only one good
// source among bad ones; E: an unknown storage kind; F: indexed by time; G: depth in seconds;
// H: table logs only; T: one table log of kTableValues values.
constexpr int kTableValues = 200'000;
std::string main_fixture() {
  Las a;
  a.extra = "~P\nBHT.DEGC 35 : temperature\n~O\nfirst note\n";
  Las d;
  d.curves = "DEPT.M : d\nRES.OHMM : resistivity\n";
  d.data = "1 100\n";
  Las f;
  f.curves = "TIME.S : t\nGR.API : g\n";
  f.index_unit = "S";
  f.data = "10 1\n20 3\n";
  Las g;  // the well lines in metres, the curve in seconds
  g.curves = "DEPT.S : d\nGR.API : g\n";
  g.data = "10 1\n20 3\n";
  std::string sql = boreholes({"A", "B", "C", "D", "E", "F", "G", "H", "T"});
  sql += "INSERT INTO borehole_logs VALUES " + log_row("A", "LAS_INTERNAL", a.text()) + ", " +
         log_row("A", "IN_DATABASE", "") + ", " + log_row("B", "LAS_EXTERNAL", "b.las") + ", " +
         log_row("D", "LAS_INTERNAL", "~V\n\xc4\n") + ", " + log_row("D", "LAS_EXTERNAL", "missing.las") + ", " +
         log_row("D", "LAS_EXTERNAL", "fifo.las") + ", " + log_row("D", "LAS_EXTERNAL", "broken.las") + ", " +
         log_row("D", "LAS_INTERNAL", d.text()) + ", " + log_row("E", "LAS_INTERNAL", a.text()) + ", " +
         log_row("E", "las_internal", a.text()) + ", " + log_row("F", "LAS_INTERNAL", f.text()) + ", " +
         log_row("G", "LAS_INTERNAL", g.text()) + ", " + log_row("H", "IN_DATABASE", "") + ", " +
         log_row("T", "IN_DATABASE", "") + ";\n";
  sql +=
      "INSERT INTO borehole_log_info VALUES ('A-SP', 'A', 'SP', 'spontaneous', 'mV'), "
      "('A-GR', 'A', 'GR', NULL, NULL), ('H-EMPTY', 'H', 'EMPTY', NULL, NULL), ('H-X', 'H', 'X', 'x', NULL), "
      "('T-BIG', 'T', 'BIG', NULL, NULL);\n";
  sql +=
      "INSERT INTO borehole_log_value VALUES ('v3', 30, 3, 'A-SP'), ('v1', 10, 1, 'A-SP'), "
      "('v2', 20, NULL, 'A-SP'), ('v0', 20, 2, 'A-SP'), ('g1', 5, 50, 'A-GR'), ('x1', 1, 1, 'H-X');\n";
  sql += "INSERT INTO borehole_log_value SELECT 't' || i, i, i, 'T-BIG' FROM generate_series(1, " +
         std::to_string(kTableValues) + ") AS i;\n";
  sql += "INSERT INTO borehole_rights (borehole_id, tvk_user) VALUES ('A', 'ann'), ('B', 'ann');\n";
  sql +=
      "INSERT INTO log_rights VALUES ('GR', 'A', 'ann', NULL, NULL), ('A-SP', 'A', 'ann', NULL, NULL), "
      "('CALI', 'B', 'bob', NULL, NULL);\n";
  return sql;
}

// 1001 boreholes with a LAS text each (GR = its number, CURVE<n> only in the last), one of them
// with table logs, for the overview.
std::string overview_fixture() {
  Las las;
  las.curves = "DEPT.M : d\nGR.API : gamma\nNUL. : all null\nCURVE%s. : c\n";
  las.data = "1 %s -999.25 0\n";
  std::string sql =
      "INSERT INTO boreholes (id, northing, easting, elevation, srs, total_length) SELECT 'O' || lpad(i::text, 4, "
      "'0'), 0, 0, 0, 'EPSG:2056', 1 FROM generate_series(1, 1001) AS i;\n";
  // The text holds no quote, so it stands in an SQL literal as it is.
  sql += "INSERT INTO borehole_logs SELECT 'O' || lpad(i::text, 4, '0'), 'LAS_INTERNAL', convert_to(format('" +
         las.text() +
         "', CASE WHEN i = 1001 THEN 'LAST' ELSE 'S' END, i), 'UTF8') FROM generate_series(1, 1001) AS i;\n";
  sql += "INSERT INTO borehole_logs VALUES ('O0007', 'IN_DATABASE', ''::bytea);\n";
  sql +=
      "INSERT INTO borehole_log_info VALUES ('t1', 'O0500', 'GR', 'table gamma', 'CPS'), "
      "('t2', 'O0500', 'gr', NULL, NULL), ('t3', 'O0500', 'NOVALUES', NULL, NULL), "
      "('t4', 'O0600', 'GR', NULL, NULL);\n";
  sql += "INSERT INTO borehole_log_value VALUES ('a', 1, -5, 't1'), ('b', 2, 2000, 't4'), ('c', 1, 0, 't2');\n";
  return sql;
}

// 40 boreholes with a LAS text of 1 MiB each (a depth and one curve C1, about 60,000 steps).
constexpr int kLargeSources = 40;
std::string large_fixture() {
  std::string sql =
      "INSERT INTO boreholes (id, northing, easting, elevation, srs, total_length) SELECT 'L' || lpad(i::text, 2, "
      "'0'), 0, 0, 0, 'EPSG:2056', 1 FROM generate_series(1, " +
      std::to_string(kLargeSources) + ") AS i;\n";
  sql += "INSERT INTO borehole_logs SELECT id, 'LAS_INTERNAL', " +
         bytea(borehole_logs::testing::sample_las_text(std::size_t{1} << 20, 1)) + " FROM boreholes;\n";
  return sql;
}

void set_credentials(pb::Credentials* c, std::string user) { c->set_tvk_user(std::move(user)); }

class LogMethods : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::init_grpc_once();
    dir_ = new std::string(std::filesystem::temp_directory_path() / ("tvk-log-methods-" + std::to_string(::getpid())));
    std::filesystem::create_directories(*dir_);
    Las b;
    b.wrapped = true;
    b.index_unit = "FT";
    b.curves = "DEPT.FT : depth\nGR.API : gamma\nCALI.IN : caliper\n";
    b.data = "10\n5 6\n20\n7 8\n";
    std::ofstream(*dir_ + "/b.las") << b.text();
    std::ofstream(*dir_ + "/broken.las") << "~V\nnot a las text\n";
    ASSERT_EQ(::mkfifo((*dir_ + "/fifo.las").c_str(), 0600), 0);

    auto& pg = testing::shared_pg_cluster();
    for (const auto& [name, sql] : {std::pair<std::string, std::string>{"logs_main", main_fixture()},
                                    {"logs_overview", overview_fixture()},
                                    {"logs_large", large_fixture()}}) {
      ASSERT_TRUE(pg.create_database(name));
      auto schema = pg.execute(name, read_file(TVK_SCHEMA_SQL));
      ASSERT_TRUE(schema) << schema.error().message;
      auto data = pg.execute(name, sql);
      ASSERT_TRUE(data) << data.error().message;
    }
    open_ = serve(pg.url("logs_main"), false).release();
    guarded_ = serve(pg.url("logs_main"), true).release();
    overview_ = serve(pg.url("logs_overview"), true).release();
  }
  static void TearDownTestSuite() {
    delete open_;
    delete guarded_;
    delete overview_;
    std::filesystem::remove_all(*dir_);
    delete dir_;
  }

  static std::shared_ptr<datastore::DbDatastore> store(const std::string& url, bool enforce_user_rights,
                                                       runtime::MemoryBudget& budget = runtime::unbounded_budget()) {
    auto state = db::create(url, *dir_ + "/", std::nullopt, *parse_language_id("de"), enforce_user_rights, 4);
    EXPECT_TRUE(state) << state.error().message;
    return std::make_shared<datastore::DbDatastore>(std::move(*state), budget);
  }

  static std::unique_ptr<testing::TlsTestServer> serve(const std::string& url, bool enforce_user_rights,
                                                       runtime::MemoryBudget& budget = runtime::unbounded_budget()) {
    auto datastore = store(url, enforce_user_rights, budget);
    return std::make_unique<testing::TlsTestServer>(
        std::make_shared<handlers::BoreholeServiceImpl>(std::move(datastore), budget));
  }

  static Streamed<pb::BoreholeLogList> list_logs(testing::TlsTestServer& server, std::vector<std::string> ids,
                                                 const char* user = "someone") {
    pb::ListLogsForBoreholesRequest r;
    for (auto& id : ids) r.add_ids(std::move(id));
    if (user) set_credentials(r.mutable_credentials(), user);
    auto stub = server.stub();
    return read_stream<pb::BoreholeLogList>(
        [&](grpc::ClientContext* c, const auto& req) { return stub->ListLogsForBoreholes(c, req); }, r);
  }

  static Streamed<pb::BoreholeLogValues> log_values(testing::TlsTestServer& server,
                                                    std::vector<std::pair<std::string, std::string>> pairs,
                                                    const char* user = "someone") {
    pb::GetLogValuesForBoreholesRequest r;
    for (auto& [id, name] : pairs) {
      auto* p = r.add_requested_logs();
      p->set_borehole_id(id);
      p->set_log_name(name);
    }
    if (user) set_credentials(r.mutable_credentials(), user);
    auto stub = server.stub();
    return read_stream<pb::BoreholeLogValues>(
        [&](grpc::ClientContext* c, const auto& req) { return stub->GetLogValuesForBoreholes(c, req); }, r);
  }

  static Streamed<pb::LogOverview> overview(testing::TlsTestServer& server) {
    auto stub = server.stub();
    return read_stream<pb::LogOverview>(
        [&](grpc::ClientContext* c, const auto& req) { return stub->GetLogOverview(c, req); },
        google::protobuf::Empty());
  }

  static inline std::string* dir_ = nullptr;
  static inline testing::TlsTestServer* open_ = nullptr;
  static inline testing::TlsTestServer* guarded_ = nullptr;
  static inline testing::TlsTestServer* overview_ = nullptr;
};

std::vector<std::string> names(const google::protobuf::RepeatedPtrField<pb::LogInfo>& logs) {
  std::vector<std::string> out;
  for (const auto& l : logs) out.push_back(l.name());
  return out;
}

// Each item as "id:LAS|TABLE:names", the kind told by its header maps.
std::vector<std::string> summary(const std::vector<pb::BoreholeLogList>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) {
    std::string s = item.borehole_id() + (item.well_information().empty() ? ":TABLE:" : ":LAS:");
    auto listed = names(item.logs());
    std::sort(listed.begin(), listed.end());  // table logs come in no defined order
    for (const auto& n : listed) s += n + ",";
    out.push_back(s);
  }
  return out;
}

TEST_F(LogMethods, ListsTheLogsOfEveryStorageKindWithAndWithoutRights) {
  struct Case {
    testing::TlsTestServer* server;
    const char* user;
    std::vector<std::string> ids;
    std::vector<std::string> items;  // in any order
  };
  const Case cases[] = {
      {open_,
       "someone",
       {"A", "B", "C", "D", "H", "A"},
       {"A:LAS:CALI,GR,", "B:LAS:CALI,GR,", "D:LAS:RES,", "A:TABLE:GR,SP,", "H:TABLE:EMPTY,X,"}},
      {open_, "someone", {"B"}, {"B:LAS:CALI,GR,"}},
      {open_, "someone", {"F"}, {"F:LAS:"}},  // indexed by time: headers only
      {open_, "someone", {"C", "Z"}, {}},
      {open_, "someone", {}, {}},
      // ann sees A and B; of A's logs the granted ones, of B's none.
      {guarded_, "ann", {"A", "B", "H"}, {"A:LAS:GR,", "B:LAS:", "A:TABLE:SP,"}},
      {guarded_, "bob", {"A", "B"}, {}},
  };
  for (const auto& c : cases) {
    auto got = list_logs(*c.server, c.ids, c.user);
    ASSERT_TRUE(got.status.ok()) << got.status.error_message();
    EXPECT_THAT(summary(got.items), ::testing::UnorderedElementsAreArray(c.items)) << c.ids.size();
  }
}

TEST_F(LogMethods, ListsTheHeadersOfALasDocument) {
  auto got = list_logs(*open_, {"A"});
  ASSERT_TRUE(got.status.ok());
  ASSERT_EQ(got.items.size(), 2u);
  const auto& las = got.items[0].well_information().empty() ? got.items[1] : got.items[0];
  EXPECT_EQ(las.well_information().at("STRT").value(), "10");
  EXPECT_EQ(las.well_information().at("STRT").unit(), "M");
  EXPECT_EQ(las.well_information().at("STRT").description(), "START DEPTH");
  EXPECT_FALSE(las.well_information().at("NULL").has_unit());
  EXPECT_EQ(las.parameter_information().at("BHT").value(), "35");
  EXPECT_EQ(las.other_information(), "first note\n");
  EXPECT_EQ(las.logs(1).description(), "gamma ray");
  EXPECT_EQ(las.logs(1).unit(), "API");
  const auto& table = &las == &got.items[0] ? got.items[1] : got.items[0];
  EXPECT_FALSE(table.has_other_information());
  EXPECT_TRUE(table.parameter_information().empty());
  ASSERT_EQ(table.logs_size(), 2u);
  for (const auto& l : table.logs()) {
    if (l.name() == "SP") {
      EXPECT_EQ(l.description(), "spontaneous");
      EXPECT_EQ(l.unit(), "mV");
    } else {
      EXPECT_EQ(l.description(), "");
      EXPECT_FALSE(l.has_unit());
    }
  }
}

TEST_F(LogMethods, SkipsUnreadableSourcesWithAWarning) {
  log::ScopedCapture capture;
  auto got = list_logs(*open_, {"D"});
  ASSERT_TRUE(got.status.ok()) << got.status.error_message();
  EXPECT_THAT(summary(got.items), ElementsAre("D:LAS:RES,"));
  std::vector<std::string> warnings;
  for (const auto& e : capture.events_of("tvk_borehole_server::db_datastore")) {
    if (e.level == log::Level::Warn) warnings.push_back(e.message.substr(0, 40));
  }
  EXPECT_THAT(warnings,
              ElementsAre("Failed to decode LAS from the database a", "Failed to load LAS file from the file sy",
                          "Failed to load LAS file from the file sy", "Failed to parse las: LasError { input: \""));
}

TEST_F(LogMethods, ReturnsTheValuesOfRequestedLogs) {
  auto got = log_values(*open_, {{"A", "GR"}, {"B", "GR"}, {"A", "SP"}, {"Z", "GR"}});
  ASSERT_TRUE(got.status.ok()) << got.status.error_message();
  ASSERT_EQ(got.items.size(), 4u);  // A's GR as a curve and as a table log
  // LAS records first, in the order of the sources; then the table records.
  const auto& a = got.items[0];
  EXPECT_EQ(a.borehole_id(), "A");
  EXPECT_EQ(a.log().name(), "GR");
  EXPECT_EQ(a.log().description(), "gamma ray");
  EXPECT_THAT(a.depths(), ElementsAre(10, 20));
  ASSERT_EQ(a.values_size(), 2);
  EXPECT_EQ(a.values(0).value(), 1);
  EXPECT_EQ(a.values(1).value(), 3);

  const auto& b = got.items[1];  // wrapped, depths in feet
  EXPECT_EQ(b.borehole_id(), "B");
  EXPECT_THAT(b.depths(), ElementsAre(::testing::DoubleEq(3.048), ::testing::DoubleEq(6.096)));
  EXPECT_EQ(b.values(1).value(), 7);

  std::map<std::string, pb::BoreholeLogValues> tables;
  for (std::size_t i = 2; i < got.items.size(); ++i) tables[got.items[i].log().name()] = got.items[i];
  const auto& sp = tables["SP"];
  EXPECT_EQ(sp.log().unit(), "mV");
  EXPECT_THAT(sp.depths(), ElementsAre(10, 20, 20, 30));  // depth order, then value id
  ASSERT_EQ(sp.values_size(), 4);
  EXPECT_EQ(sp.values(1).value(), 2);
  EXPECT_FALSE(sp.values(2).has_value());  // NULL
  EXPECT_EQ(tables["GR"].log().description(), "");
  EXPECT_FALSE(tables["GR"].log().has_unit());
}

TEST_F(LogMethods, AnswersTheFailuresOfLogValuesWithAStatusAlone) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    testing::TlsTestServer* server;
    const char* user;
    Pairs pairs;
    grpc::StatusCode code;
    std::string message;
    std::size_t items;
  };
  const Case cases[] = {
      {open_, "someone", {}, grpc::StatusCode::OK, "", 0},
      {open_, "someone", {{"H", "EMPTY"}}, grpc::StatusCode::OK, "", 1},
      {open_, "someone", {{"D", "RES"}}, grpc::StatusCode::OK, "", 1},
      {open_, "someone", {{"A", "gr"}}, grpc::StatusCode::NOT_FOUND, "Not found", 0},
      {open_, "someone", {{"A", "GR"}, {"C", "X"}}, grpc::StatusCode::NOT_FOUND, "Not found", 0},
      {open_, "someone", {{"F", "GR"}}, grpc::StatusCode::NOT_FOUND, "Not found", 0},
      {open_, "someone", {{"E", "GR"}}, grpc::StatusCode::NOT_FOUND, "Not found", 0},
      {open_,
       "someone",
       {{"G", "GR"}},
       grpc::StatusCode::INTERNAL,
       "Failed to parse las: Unexpected time unit for depth values",
       0},
      {open_, nullptr, {{"A", "GR"}}, grpc::StatusCode::INVALID_ARGUMENT, "Missing credentials", 0},
      {guarded_, "ann", {{"A", "GR"}, {"A", "SP"}}, grpc::StatusCode::OK, "", 2},
      {guarded_, "ann", {{"A", "CALI"}}, grpc::StatusCode::NOT_FOUND, "Not found", 0},
      {guarded_, "ann", {{"H", "EMPTY"}}, grpc::StatusCode::OK, "", 0},  // H is not visible: left out
  };
  for (const auto& c : cases) {
    auto got = log_values(*c.server, c.pairs, c.user);
    EXPECT_EQ(got.status.error_code(), c.code) << got.status.error_message();
    EXPECT_EQ(got.status.error_message(), c.message);
    EXPECT_EQ(got.items.size(), c.items) << c.message;
  }
  auto empty = log_values(*open_, {{"H", "EMPTY"}});
  ASSERT_EQ(empty.items.size(), 1u);
  EXPECT_THAT(empty.items[0].depths(), IsEmpty());
  EXPECT_EQ(empty.items[0].values_size(), 0);
}

TEST_F(LogMethods, ListingAnUnknownStorageKindFails) {
  auto got = list_logs(*open_, {"A", "E"});
  EXPECT_EQ(got.status.error_code(), grpc::StatusCode::NOT_FOUND);
  EXPECT_THAT(got.items, IsEmpty());
  auto all = overview(*open_);  // the overview reads every source, E's as well
  EXPECT_EQ(all.status.error_code(), grpc::StatusCode::NOT_FOUND);
}

TEST_F(LogMethods, TheOverviewCoversTheFirstThousandBoreholesWithoutRights) {
  auto got = overview(*overview_);
  ASSERT_TRUE(got.status.ok()) << got.status.error_message();
  std::vector<std::string> listed;
  for (const auto& item : got.items) listed.push_back(item.log().name());
  // CURVELAST of the 1001st borehole is not seen; NOVALUES has no values.
  EXPECT_THAT(listed, ElementsAre("CURVES", "GR", "NUL", "gr"));
  const auto& gr = got.items[1];
  EXPECT_EQ(gr.log().description(), "gamma");  // the LAS records come first
  EXPECT_EQ(gr.log().unit(), "API");
  EXPECT_EQ(gr.min_value(), -5);
  EXPECT_EQ(gr.max_value(), 2000);
  EXPECT_FALSE(got.items[2].has_min_value());
  EXPECT_FALSE(got.items[2].has_max_value());
  EXPECT_EQ(got.items[0].min_value(), 0);
  EXPECT_EQ(got.items[3].min_value(), 0);
  EXPECT_TRUE(got.items[3].has_max_value());
}

std::vector<datastore::LogValuesRequest> requests_of(const std::vector<datastore::BoreholeRecord>& boreholes,
                                                     int repeats) {
  std::vector<datastore::LogValuesRequest> pairs;
  for (int r = 0; r < repeats; ++r) {
    for (const auto& b : boreholes) pairs.push_back({std::make_shared<const datastore::BoreholeRecord>(b), "C1"});
  }
  return pairs;
}

// A pair named again shares the curve of its first record: 200 records of one 60,000-step curve
// hold little more than one, and fit where their copies would not.
TEST_F(LogMethods, ARepeatedPairSharesItsCurve) {
  const std::size_t base = runtime::allocated_bytes();
  runtime::MemoryBudget budget(base + (std::size_t{32} << 20), runtime::allocated_bytes);
  auto s = store(testing::shared_pg_cluster().url("logs_large"), false, budget);
  auto boreholes = s->fetch_boreholes_by_ids({"L01"}, {});
  ASSERT_TRUE(boreholes && boreholes->size() == 1u);
  const std::size_t before = runtime::allocated_bytes();
  auto records = s->fetch_log_values(requests_of(*boreholes, 200), {});
  ASSERT_TRUE(records) << records.error().message();
  const std::size_t held = runtime::allocated_bytes() - before;
  ASSERT_EQ(records->size(), 200u);
  EXPECT_GT(records->front().values->size(), 50'000u);
  EXPECT_EQ(records->back(), records->front());
  EXPECT_LT(held, std::size_t{8} << 20) << "200 records of one curve hold " << held << " bytes";
}

// A transport whose client takes nothing after the first item: the reply pauses, and says what
// its records still hold, until the client takes everything.
class StalledClient final : public dispatch::ReplySink {
 public:
  bool write(const google::protobuf::Message&) override {
    ++items;
    unsent_ = dispatch::max_unsent_reply_bytes;
    return true;
  }
  std::size_t unsent() const override { return unsent_; }
  bool resume_when_unsent_at_most(std::size_t, runtime::Task resume) override {
    resume_ = std::move(resume);
    return true;
  }
  void note_held(std::size_t bytes) override { held.push_back(bytes); }
  dispatch::ReplyCompletion defer_completion() override {
    return dispatch::ReplyCompletion([this](rpc::Status s) { end = std::move(s); });
  }
  // The client takes all from now on: the reply runs to its end here.
  void take_all() {
    unsent_ = 0;
    auto task = std::move(resume_);
    if (task) task();
  }

  int items = 0;
  std::vector<std::size_t> held;
  std::optional<rpc::Status> end;

 private:
  std::size_t unsent_ = 0;
  runtime::Task resume_;
};

// While a values reply waits for its client, what it notes as held covers the values of the
// records not sent yet (each of 60,000 steps), and is nothing once it has ended.
TEST_F(LogMethods, AValuesReplyThatWaitsSaysWhatItsRecordsStillHold) {
  auto datastore = store(testing::shared_pg_cluster().url("logs_large"), false);
  handlers::BoreholeServiceImpl service(std::move(datastore), runtime::unbounded_budget());
  pb::GetLogValuesForBoreholesRequest request;
  for (const char* id : {"L01", "L02", "L03"}) {
    auto* r = request.add_requested_logs();
    r->set_borehole_id(id);
    r->set_log_name("C1");
  }
  set_credentials(request.mutable_credentials(), "someone");
  StalledClient client;
  dispatch::ReplyStream<pb::BoreholeLogValues> reply(client);
  dispatch::CallContext context;
  const rpc::Status returned = service.get_log_values_for_boreholes(context, request, reply);
  ASSERT_TRUE(returned.ok()) << returned.error_message();
  ASSERT_EQ(client.items, 1);
  ASSERT_EQ(client.held.size(), 1u);
  // Two records of at least 50,000 values (a double and its presence) and as many depths.
  EXPECT_GT(client.held.front(), std::size_t{2} * 50'000 * (sizeof(std::optional<double>) + sizeof(double)));
  client.take_all();
  while (!client.end) client.take_all();
  EXPECT_TRUE(client.end->ok());
  EXPECT_EQ(client.items, 3);
  EXPECT_EQ(client.held.back(), 0u);
}

// With room for a few megabytes of records, the values of 40 large sources do not fit and the
// call says so; the log list and the overview of the same sources, which hold one text at a
// time, still fit. Through the handlers the refusal is RESOURCE_EXHAUSTED with its message.
TEST_F(LogMethods, ManyLargeSourcesAreWeighedAgainstTheBound) {
  const std::size_t base = runtime::allocated_bytes();
  std::atomic<std::size_t> peak{0};  // the most in use that a weighing saw
  runtime::MemoryBudget budget(
      base + (std::size_t{40} << 20),
      [&] {
        const std::size_t now = runtime::allocated_bytes();
        if (now > peak.load()) peak.store(now);
        return now;
      },
      runtime::testing::reading_every_take());
  const auto url = testing::shared_pg_cluster().url("logs_large");
  auto s = store(url, false, budget);
  std::vector<std::string> ids;
  for (int i = 1; i <= kLargeSources; ++i) ids.push_back((i < 10 ? "L0" : "L") + std::to_string(i));
  auto boreholes = s->fetch_boreholes_by_ids(ids, {});
  ASSERT_TRUE(boreholes && boreholes->size() == ids.size());

  auto lists = s->fetch_logs(*boreholes, {});
  ASSERT_TRUE(lists) << lists.error().message();
  EXPECT_EQ(lists->size(), ids.size());
  // The 40 MiB of texts were never held at once.
  EXPECT_GT(peak.load(), base);
  EXPECT_LT(peak.load() - base, std::size_t{24} << 20);
  auto overview = s->fetch_log_overview();
  ASSERT_TRUE(overview) << overview.error().message();
  EXPECT_EQ(overview->size(), 1u);

  auto values = s->fetch_log_values(requests_of(*boreholes, 1), {});
  ASSERT_FALSE(values) << "40 records of 60,000 steps fit in 40 MiB";
  ASSERT_NE(values.error().carried_status(), nullptr);
  EXPECT_EQ(values.error().carried_status()->code, rpc::StatusCode::RESOURCE_EXHAUSTED);

  auto server = serve(url, false, budget);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& id : ids) pairs.emplace_back(id, "C1");
  auto got = log_values(*server, pairs);
  EXPECT_EQ(got.status.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
  EXPECT_THAT(got.status.error_message(),
              ::testing::MatchesRegex("The [a-zA-Z0-9 ]+ of borehole L[0-9]+ would take "
                                      "[0-9]+ bytes, more than is free now of the [0-9]+ bytes the server "
                                      "builds answers in"));
  EXPECT_THAT(got.items, IsEmpty());
}

// Each piece a log method builds is weighed before it is made, in the order it is made; the piece
// the bound has no room for from its weighing on ends the call with RESOURCE_EXHAUSTED naming it.
TEST_F(LogMethods, EachPieceIsWeighedBeforeItIsMade) {
  std::atomic<int> weighed{0};
  std::atomic<int> refuse_at{0};
  runtime::MemoryBudget budget(
      std::size_t{1} << 40,
      [&] {
        const int reading = ++weighed;
        return refuse_at.load() > 0 && reading >= refuse_at.load() ? std::size_t{1} << 40 : std::size_t{0};
      },
      runtime::testing::reading_every_take());
  auto server = serve(testing::shared_pg_cluster().url("logs_main"), false, budget);
  auto overview_server = serve(testing::shared_pg_cluster().url("logs_overview"), false, budget);
  enum class Call { List, Values, Overview };
  struct Case {
    Call call;
    std::vector<std::pair<std::string, std::string>> pairs;  // the boreholes to list, the logs to read
    int refuse_at;
    std::string piece;
  };
  const Case cases[] = {
      {Call::List, {{"A", ""}}, 1, "The LAS text of borehole A"},
      {Call::List, {{"A", ""}}, 2, "The LAS document of borehole A"},
      {Call::List, {{"A", ""}}, 3, "The log list of borehole A"},
      {Call::List, {{"A", ""}}, 4, "The table-stored log lists requested"},
      {Call::List, {{"B", ""}}, 1, "The LAS file of borehole B"},
      {Call::Values, {{"A", "GR"}}, 1, "The log pairs requested"},
      {Call::Values, {{"A", "GR"}}, 4, "The depth column of a LAS log of borehole A"},
      {Call::Values, {{"A", "GR"}}, 5, "The values of log GR of borehole A"},
      {Call::Values, {{"A", "SP"}}, 5, "The table-stored logs requested"},
      {Call::Values, {{"A", "SP"}}, 6, "The values of the table-stored logs requested"},
      // Over many boreholes, their heads take the first weighing.
      {Call::Overview, {}, 1, "The log sources of the boreholes requested"},
      {Call::Overview, {}, 3, "The LAS document of borehole O0001"},
      {Call::Overview, {}, 5, "The values of log CURVES of borehole O0001"},  // sorted by name
  };
  for (const auto& c : cases) {
    weighed = 0;
    refuse_at = c.refuse_at;
    grpc::Status status;
    if (c.call == Call::List) {
      std::vector<std::string> ids;
      for (const auto& p : c.pairs) ids.push_back(p.first);
      status = list_logs(*server, ids).status;
    } else if (c.call == Call::Values) {
      status = log_values(*server, c.pairs).status;
    } else {
      status = overview(*overview_server).status;
    }
    EXPECT_EQ(status.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED) << c.piece;
    EXPECT_THAT(status.error_message(), ::testing::StartsWith(c.piece + " would take ")) << c.refuse_at;
  }
  // With room for all, the same calls answer.
  refuse_at = 0;
  EXPECT_TRUE(list_logs(*server, {"A", "B"}).status.ok());
  EXPECT_TRUE(log_values(*server, {{"A", "GR"}, {"A", "SP"}}).status.ok());
}

// A table-stored log's columns double as they grow, and each growth is weighed before its larger
// block exists: 200,000 values whose last blocks take 3 and 6 MiB are refused under a bound of
// 2 MiB, however small the blocks weighed before, and answered under one of 8 MiB.
TEST_F(LogMethods, ATableStoredLogsGrowthIsRefusedBeforeItHappens) {
  struct Case {
    std::size_t limit;
    bool answered;
  };
  for (const Case c : {Case{std::size_t{2} << 20, false}, Case{std::size_t{8} << 20, true}}) {
    runtime::MemoryBudget budget(c.limit, [] { return std::size_t{0}; });
    auto s = store(testing::shared_pg_cluster().url("logs_main"), false, budget);
    auto boreholes = s->fetch_boreholes_by_ids({"T"}, {});
    ASSERT_TRUE(boreholes && boreholes->size() == 1u);
    auto records = s->fetch_log_values(
        {{std::make_shared<const datastore::BoreholeRecord>(std::move(boreholes->front())), "BIG"}}, {});
    if (c.answered) {
      ASSERT_TRUE(records) << records.error().message();
      ASSERT_EQ(records->size(), 1u);
      EXPECT_EQ(records->front().values->size(), std::size_t{kTableValues});
      continue;
    }
    ASSERT_FALSE(records) << c.limit;
    EXPECT_THAT(records.error(),
                datastore::testing::IsRefusalStartingWith("The values of the table-stored logs requested"))
        << records.error().message();
  }
}

// One borehole named 300,000 times in a request of 2.4 MB: the pairs hold its record once and
// the call is answered within a bound of 128 MiB beyond what was in use before the request (whose
// decoded message alone takes about 40 MB); a bound without room for the pairs refuses them.
TEST_F(LogMethods, ABoreholeNamedManyTimesIsAnsweredWithinTheBound) {
  constexpr std::size_t kNamed = 300'000;
  const std::vector<std::pair<std::string, std::string>> pairs(kNamed, {"C", "X"});
  struct Case {
    std::function<std::size_t()> in_use;
    std::size_t limit;
    grpc::StatusCode code;
    std::string message;
  };
  const Case cases[] = {
      {runtime::allocated_bytes, runtime::allocated_bytes() + (std::size_t{128} << 20), grpc::StatusCode::NOT_FOUND,
       "Not found"},
      {[] { return std::size_t{0}; }, std::size_t{1} << 20, grpc::StatusCode::RESOURCE_EXHAUSTED,
       "The log pairs requested"},
  };
  for (const auto& c : cases) {
    runtime::MemoryBudget budget(c.limit, c.in_use);
    auto server = serve(testing::shared_pg_cluster().url("logs_main"), false, budget);
    auto got = log_values(*server, pairs);
    EXPECT_EQ(got.status.error_code(), c.code) << got.status.error_message();
    EXPECT_THAT(got.status.error_message(), ::testing::StartsWith(c.message));
    EXPECT_THAT(got.items, IsEmpty());
  }
}

}  // namespace
}  // namespace tvk
