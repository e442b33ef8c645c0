/*
 * Builds the bench's calls and fills the databases they run over. Small builders turn borehole
 * indices and counts into encoded requests; the add_ functions pair each measured request with a
 * warm-up, a database and run options, in the order in which the bench runs them. Requests and
 * databases meet in the size constants and in borehole_id: a request reaches the huge text or a
 * stored log because make_case_database put it at the same index. A change to one side needs the
 * same change on the other, and in the case names that spell the sizes out.
 */
#include "bench/answer_memory_cases.h"

#include <cstdio>

#include "bench/bench_support.h"
#include "server/borehole_logs/testing/las_sample.h"
#include "tvk_borehole.pb.h"

namespace tvk::bench {
namespace {

using namespace std::chrono_literals;
namespace pb = tvk_borehole;

// "logs": 2,000 boreholes, each with one text and ten layers (layers.sql).
constexpr int kLoggedBoreholes = 2'000;
// "wide": 100,000 boreholes, the first 1,000 with one text each.
constexpr int kWideBoreholes = 100'000;
// Doubles as the index of the first borehole without a text, where the "distinct boreholes" cases
// start: their 50,000 reach index 50,999, well inside the 100,000.
constexpr int kWideLogged = 1'000;
// "layered": 100,000 boreholes of ten layers with two lithology shares each; the last 40 with one
// log of 100,000 values kept in the database.
constexpr int kLayeredBoreholes = 100'000;
constexpr int kTableLogs = 40;
constexpr int kTableLogValues = 100'000;
// "huge": 1,000 boreholes of ten layers; BH-000001 with a LAS text of 100 MiB, BH-000002 with
// the common text, BH-000003 with a log of 34 million values kept in the database, BH-000004 with
// one of 1,000.
constexpr int kHugeBoreholes = 1'000;
constexpr std::size_t kHugeLasBytes = std::size_t{100} << 20;
constexpr int kHugeTableLogValues = 34'000'000;
constexpr int kLayerItems = 40;
// A text of one value curve C1 that reaches this size has 50,000 depth steps.
constexpr std::size_t kLasBytes = 794'020;
// Must stay equal to the name 'V' written out in the SQL of store_table_logs, or the requests
// would ask for a log that was not stored.
const char* const kTableCurve = "V";
// boreholes.sql puts borehole i at easting 2,600,000 + i / 4 and northing 1,200,000 + i / 2.
constexpr double kEasting = 2'600'000, kNorthing = 1'200'000;

// Index 0 gives BH-000001 and index 99,999 gives BH-100000. The padding to six digits makes text
// order equal number order, which the BETWEEN ranges over ids rely on; it holds up to a million
// boreholes.
std::string borehole_id(int i) {
  char id[16];
  std::snprintf(id, sizeof id, "BH-%06d", i + 1);
  return id;
}

// One log named V of `values` values kept in the database for every borehole from `first` to
// `last`, its depths 0.1 m apart.
void store_table_logs(const testing::PgCluster& pg, const std::string& database, const std::string& first,
                      const std::string& last, int values) {
  // Both ends are included, so first == last picks one borehole. The ids go into the SQL text
  // unescaped, which works because the callers pass results of borehole_id.
  const std::string range = " BETWEEN '" + first + "' AND '" + last + "'";
  // The order matters: the values take their log_id from the borehole_log_info rows inserted just
  // before. Joining those rows with generate_series gives each log its own full set, so 40
  // boreholes with 100,000 values make 4 million rows. The series includes its upper end, hence
  // values - 1. Since the last insert picks up whatever log rows lie in the range, two calls on
  // one database need ranges that do not overlap. ANALYZE gives the planner statistics for the new
  // rows.
  const std::string sql =
      "INSERT INTO borehole_logs (borehole_id, log_format, log) SELECT id, 'IN_DATABASE', ''::bytea FROM boreholes "
      "WHERE id" +
      range +
      ";"
      "INSERT INTO borehole_log_info (log_id, borehole_id, name, description, unit) "
      "SELECT id || '-V', id, 'V', 'values', 'API' FROM boreholes WHERE id" +
      range +
      ";"
      "INSERT INTO borehole_log_value (value_id, depth, value, log_id) "
      "SELECT k::text, k * 0.1, sin(k) * 100, log_id FROM borehole_log_info, generate_series(0, " +
      std::to_string(values - 1) + ") AS k WHERE borehole_id" + range + "; ANALYZE;";
  if (auto r = pg.execute(database, sql); !r) fail(r.error().message);
}

template <class Request>
Request with_user() {
  Request r;
  r.mutable_credentials()->set_tvk_user("bench");
  return r;
}

// The pairs (borehole_id(first + i), curve) for i < count, each named `repeats` times.
std::string log_values(int first, int count, int repeats = 1, const char* curve = kCommonCurve) {
  auto r = with_user<pb::GetLogValuesForBoreholesRequest>();
  for (int i = 0; i < count; ++i)
    for (int k = 0; k < repeats; ++k) {
      // Repeats of a pair stand next to each other, and the request holds count * repeats entries:
      // (0, 1, 8'000) names BH-000001 with C1 8,000 times.
      auto* log = r.add_requested_logs();
      log->set_borehole_id(borehole_id(first + i));
      log->set_log_name(curve);
    }
  return r.SerializeAsString();
}

std::string log_lists(int first, int count) {
  auto r = with_user<pb::ListLogsForBoreholesRequest>();
  for (int i = 0; i < count; ++i) r.add_ids(borehole_id(first + i));
  return r.SerializeAsString();
}

// The layer files of the boreholes from `first` on, each named `repeats` times.
std::string layer_export(int items, double step, int first = 0, int repeats = 1) {
  auto r = with_user<pb::ExportLasRequest>();
  // The step is set once for the whole request. At 1.25e-5 it asks for 80,000 steps per unit of
  // depth, so a request of a few bytes can call for a very long file.
  r.set_default_step(step);
  for (int i = 0; i < items; ++i)
    for (int k = 0; k < repeats; ++k) {
      auto* item = r.add_requested_data();
      item->set_borehole_id(borehole_id(first + i));
      item->set_include_strat(true);
      item->set_include_litho(true);
    }
  return r.SerializeAsString();
}

// The log V of the boreholes from `first` on, one file each.
std::string table_log_export(int first, int items) {
  auto r = with_user<pb::ExportLasRequest>();
  for (int i = 0; i < items; ++i) {
    auto* item = r.add_requested_data();
    item->set_borehole_id(borehole_id(first + i));
    item->add_include_logs(kTableCurve);
  }
  return r.SerializeAsString();
}

std::string csv_export(int count) {
  auto r = with_user<pb::ExportCsvRequest>();
  for (int i = 0; i < count; ++i) r.add_borehole_ids(borehole_id(i));
  return r.SerializeAsString();
}

std::string all_export(int count) {
  auto r = with_user<pb::ExportAllRequest>();
  r.set_default_step(1);
  for (int i = 0; i < count; ++i) r.add_requested_data()->set_borehole_id(borehole_id(i));
  return r.SerializeAsString();
}

// Request can be any message with credentials, an srs and repeated ids; the two layer listings
// share this shape.
template <class Request>
std::string ids_in_srs(int count) {
  auto r = with_user<Request>();
  r.set_srs("EPSG:2056");
  for (int i = 0; i < count; ++i) r.add_ids(borehole_id(i));
  return r.SerializeAsString();
}

// A line through the first `count` boreholes, as far from each as the next one.
std::string line_along(int count) {
  auto r = with_user<pb::ListBoreholesOnLineStringRequest>();
  // kEasting and kNorthing are coordinates in this system, so the three change together.
  r.set_srs("EPSG:2056");
  r.set_projection_distance(5);
  auto* from = r.add_line_string();
  from->set_x(kEasting);
  from->set_y(kNorthing);
  auto* to = r.add_line_string();
  // The end is where the formula above puts borehole count + 1: for 10 boreholes (2,600,002.75,
  // 1,200,005.5). The line thus runs one spacing, about 0.56, past the last borehole it is meant
  // to cover.
  to->set_x(kEasting + (count + 1) * 0.25);
  to->set_y(kNorthing + (count + 1) * 0.5);
  return r.SerializeAsString();
}

void add_log_cases(std::vector<Case>& c) {
  const Call one_pair{"GetLogValuesForBoreholes", log_values(0, 1)};
  const Call one_list{"ListLogsForBoreholes", log_lists(0, 1)};
  const Call lists{"ListLogsForBoreholes", log_lists(0, kLoggedBoreholes)};
  // Its request has nothing to make small: the same call goes first.
  const Call overview{"GetLogOverview", ""};
  c.push_back({.name = "GetLogValuesForBoreholes: one pair 2,000 times",
               .database = "logs",
               .measured = {"GetLogValuesForBoreholes", log_values(0, 1, 2'000)},
               .warm_up = one_pair});
  c.push_back({.name = "GetLogValuesForBoreholes: one pair 8,000 times",
               .database = "logs",
               .measured = {"GetLogValuesForBoreholes", log_values(0, 1, 8'000)},
               .warm_up = one_pair});
  c.push_back(
      {.name = "ListLogsForBoreholes: 2,000 boreholes", .database = "logs", .measured = lists, .warm_up = one_list});
  c.push_back({.name = "ListLogsForBoreholes: 2,000 boreholes, two at once",
               .database = "logs",
               .measured = lists,
               .warm_up = one_list,
               .at_once = 2});
  c.push_back({.name = "GetLogValuesForBoreholes: 2,000 boreholes",
               .database = "logs",
               .measured = {"GetLogValuesForBoreholes", log_values(0, kLoggedBoreholes)},
               .warm_up = one_pair});
  c.push_back(
      {.name = "GetLogOverview: 2,000 boreholes", .database = "logs", .measured = overview, .warm_up = overview});
  // The 1,000 counts the boreholes with a text; the database itself holds 100,000.
  c.push_back(
      {.name = "GetLogOverview: 1,000 boreholes", .database = "wide", .measured = overview, .warm_up = overview});
  c.push_back({.name = "GetLogOverview: 1,000 boreholes, two at once",
               .database = "wide",
               .measured = overview,
               .warm_up = overview,
               .at_once = 2});
  // Boreholes without logs: the pairing's cost, not the texts'.
  std::string half;
  // The sizes must rise by doubling: the bench shows a ratio only if the case named in half has
  // already run. The first pass leaves half empty and gets no ratio; the second names the 12,500
  // case, the third the 25,000 one. If TVK_MEMORY_CASES leaves the smaller case out, the ratio
  // stays blank.
  for (const auto& [count, written] : {std::pair{12'500, "12,500"}, {25'000, "25,000"}, {50'000, "50,000"}}) {
    std::string name = "GetLogValuesForBoreholes: " + std::string(written) + " distinct boreholes";
    // The name is copied here because the move below still needs it for the next pass.
    c.push_back({.name = name,
                 .database = "wide",
                 .measured = {"GetLogValuesForBoreholes", log_values(kWideLogged, count)},
                 .warm_up = {"GetLogValuesForBoreholes", log_values(kWideLogged, 1)},
                 .half = half});
    half = std::move(name);
  }
  c.push_back({.name = "ExportLas: 40 layer items at the step 1.25e-4",
               .database = "logs",
               .measured = {"ExportLas", layer_export(kLayerItems, 1.25e-4)},
               .warm_up = {"ExportLas", layer_export(1, 1.25e-4)}});
}

// What the weighing costs: calls that fit, over many small pieces.
void add_weighing_cases(std::vector<Case>& c) {
  c.push_back({.name = "ExportCsv: 20,000 boreholes",
               .database = "layered",
               .measured = {"ExportCsv", csv_export(20'000)},
               .warm_up = {"ExportCsv", csv_export(10)}});
  c.push_back({.name = "ExportAll: 20,000 boreholes",
               .database = "layered",
               .measured = {"ExportAll", all_export(20'000)},
               .warm_up = {"ExportAll", all_export(10)}});
  c.push_back({.name = "ExportLas: 20,000 boreholes with strata and lithology",
               .database = "layered",
               .measured = {"ExportLas", layer_export(20'000, 1)},
               .warm_up = {"ExportLas", layer_export(10, 1)}});
}

// What a client can make one call hold: a huge text or log, a tiny step, an item repeated.
void add_hostile_cases(std::vector<Case>& c) {
  // Index 0 holds the 100 MiB text and index 1 the common one, so the warm-up does not touch the
  // huge text. The four calls ask for 400 MiB of text between them, over one shared connection.
  c.push_back({.name = "ListLogsForBoreholes: one text of 100 MiB, four at once",
               .database = "huge",
               .measured = {"ListLogsForBoreholes", log_lists(0, 1)},
               .warm_up = {"ListLogsForBoreholes", log_lists(1, 1)},
               .at_once = 4,
               .settles = true});
  // Index 2 is the log of 34 million values, index 3 the one of 1,000.
  c.push_back({.name = "GetLogValuesForBoreholes: one log of 34 million values in the database",
               .database = "huge",
               .measured = {"GetLogValuesForBoreholes", log_values(2, 1, 1, kTableCurve)},
               .warm_up = {"GetLogValuesForBoreholes", log_values(3, 1, 1, kTableCurve)},
               .settles = true});
  // Index 4, BH-000005, is the first borehole here with layers and no log. The warm-up stays at
  // the step 1: memory that the server kept from a tiny-step call would already count in the
  // resident set read before the measured one.
  c.push_back({.name = "ExportLas: 2 layer items at the step 1.25e-5",
               .database = "huge",
               .measured = {"ExportLas", layer_export(2, 1.25e-5, 4)},
               .warm_up = {"ExportLas", layer_export(1, 1, 4)},
               .settles = true});
  // The warm-up names the item twice, so that a repeated item has been met before the measured
  // call.
  c.push_back({.name = "ExportLas: one layer item named 120,000 times at the step 1",
               .database = "huge",
               .measured = {"ExportLas", layer_export(1, 1, 4, 120'000)},
               .warm_up = {"ExportLas", layer_export(1, 1, 4, 2)},
               .settles = true});
  // This deadline replaces the run's for the warm-up too, which must therefore end within 1 s. If
  // the measured call is cut off, the time used until the server goes idle shows how long it
  // worked on.
  c.push_back({.name = "ExportLas: one layer item at the step 1.25e-5, deadline 1 s",
               .database = "huge",
               .measured = {"ExportLas", layer_export(1, 1.25e-5, 4)},
               .warm_up = {"ExportLas", layer_export(1, 1, 4)},
               .deadline = 1s,
               .settles = true});
}

// What a call reads from the database, over 100,000 boreholes of ten layers.
void add_read_cases(std::vector<Case>& c) {
  const int all = kLayeredBoreholes;
  c.push_back({.name = "ListBoreholesOnLineString: along 100,000 boreholes, projection_distance 5",
               .database = "layered",
               .measured = {"ListBoreholesOnLineString", line_along(all)},
               .warm_up = {"ListBoreholesOnLineString", line_along(10)}});
  c.push_back({.name = "ListBoreholesWithLayers: 100,000 ids",
               .database = "layered",
               .measured = {"ListBoreholesWithLayers", ids_in_srs<pb::ListBoreholesWithLayersRequest>(all)},
               .warm_up = {"ListBoreholesWithLayers", ids_in_srs<pb::ListBoreholesWithLayersRequest>(10)}});
  c.push_back(
      {.name = "ListBoreholesWithLayersWithPath: 100,000 ids",
       .database = "layered",
       .measured = {"ListBoreholesWithLayersWithPath", ids_in_srs<pb::ListBoreholesWithLayersWithPathRequest>(all)},
       .warm_up = {"ListBoreholesWithLayersWithPath", ids_in_srs<pb::ListBoreholesWithLayersWithPathRequest>(10)}});
  // The same request as in the 20,000 case with five times the ids; it also takes in the last 40
  // boreholes, which have logs.
  c.push_back({.name = "ExportCsv: 100,000 ids",
               .database = "layered",
               .measured = {"ExportCsv", csv_export(all)},
               .warm_up = {"ExportCsv", csv_export(10)}});
  c.push_back({.name = "ExportLas: 100,000 ids with strata and lithology at the step 1",
               .database = "layered",
               .measured = {"ExportLas", layer_export(all, 1)},
               .warm_up = {"ExportLas", layer_export(10, 1)}});
  // Starts at index 99,960, so the files cover BH-099961 to BH-100000, the range that
  // make_case_database gives logs: 4 million values in all.
  c.push_back({.name = "ExportLas: 40 logs of 100,000 values in the database",
               .database = "layered",
               .measured = {"ExportLas", table_log_export(all - kTableLogs, kTableLogs)},
               .warm_up = {"ExportLas", table_log_export(all - kTableLogs, 1)}});
  // A pair takes 9 bytes of id, 2 for the id's tag and length and 2 for the entry's own. 322,000
  // pairs make 4,186,000 bytes, which leaves about 8 kB below 4 MiB (4,194,304) for the
  // credentials. A longer id or a log name would push the request over.
  c.push_back({.name = "GetLogValuesForBoreholes: a borehole without logs 322,000 times, twelve at once",
               .database = "layered",
               // No log name: 13 bytes a pair, the most pairs under the request's 4 MiB.
               .measured = {"GetLogValuesForBoreholes", log_values(0, 1, 322'000, "")},
               .warm_up = {"GetLogValuesForBoreholes", log_values(0, 1, 1, "")},
               .at_once = 12,
               .own_connections = true});
}

}  // namespace

// A const at namespace scope is private to its source file by default; the extern declaration in
// the included header is what lets the bench program link to this one.
const char* const kCommonCurve = "C1";

// Made on the first call and kept until the process ends, so the reference stays valid and the
// text whose size the bench prints is the one stored.
const std::string& common_las_text() {
  static const std::string text = borehole_logs::testing::sample_las_text(kLasBytes, 1);
  return text;
}

// The bench selects cases by their names between semicolons and files the measured times under
// them, so a name must be unique and hold no semicolon.
std::vector<Case> answer_memory_cases() {
  std::vector<Case> c;
  add_weighing_cases(c);
  add_log_cases(c);
  add_hostile_cases(c);
  add_read_cases(c);
  return c;
}

// Boreholes come first in each branch: the logs are inserted by selecting from that table, and
// over an empty one they would add no rows and report no error.
void make_case_database(const testing::PgCluster& pg, const std::string& name) {
  if (name == "logs") {
    make_borehole_database(pg, name, kLoggedBoreholes);
    // 2,000 copies of about 794 kB come to some 1.6 GB of text before any compression by the
    // database.
    store_las_texts(pg, name, common_las_text(), borehole_id(0), borehole_id(kLoggedBoreholes - 1));
    add_layers(pg, name);
  } else if (name == "wide") {
    make_borehole_database(pg, name, kWideBoreholes);
    store_las_texts(pg, name, common_las_text(), borehole_id(0), borehole_id(kWideLogged - 1));
  } else if (name == "layered") {
    make_borehole_database(pg, name, kLayeredBoreholes);
    add_layers(pg, name);
    store_table_logs(pg, name, borehole_id(kLayeredBoreholes - kTableLogs), borehole_id(kLayeredBoreholes - 1),
                     kTableLogValues);
  } else if (name == "huge") {
    make_borehole_database(pg, name, kHugeBoreholes);
    add_layers(pg, name);
    // The huge text is a temporary, freed once this statement ends, unlike the common text, which
    // is kept.
    store_las_texts(pg, name, borehole_logs::testing::sample_las_text(kHugeLasBytes, 1), borehole_id(0),
                    borehole_id(0));
    store_las_texts(pg, name, common_las_text(), borehole_id(1), borehole_id(1));
    store_table_logs(pg, name, borehole_id(2), borehole_id(2), kHugeTableLogValues);
    store_table_logs(pg, name, borehole_id(3), borehole_id(3), 1'000);
  } else {
    // A misspelt database in a case ends the run here, before any server is started.
    fail("no database " + name);
  }
}

}  // namespace tvk::bench
