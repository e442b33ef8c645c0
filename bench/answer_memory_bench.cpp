// The peak memory and processor time of calls that load and build their answer before they send
// it, at sizes a client picks: the log methods over LAS texts of 50,000 depth steps kept in the
// database, and an export of layer LAS files. Every case runs once for each server program given,
// one after the other in one run, each time on a fresh server pinned to 4 processors and asked for
// the reply memory bound TVK_REPLY_MEMORY_LIMIT (1G unless the caller sets another). A small call
// of the same kind goes first, so that what the server sets up on its first call is not counted.
//
// Two databases: "logs", 2,000 boreholes with one such LAS text and ten layers from 0 to 124.9 m
// each (layers.sql); "wide", 100,000 boreholes of which the first 1,000 have one such text each.
// Beside each call: its status and the start of its message, its reply messages and wall time, the
// server's processor time (utime + stime from /proc; of both calls where two run at once), the ratio
// of that time to the case before it where the size doubled, and its resident set before the call
// and at the peak. Every call has a deadline; one that reaches it shows its processor time as "> t".
// A server whose resident set passes the kill bound is killed: its peak shows as "> bound".
//
//   [TVK_MEMORY_CASES='case;...'] build/rel/bench/tvk_answer_memory_bench label=server-executable...
//       [deadline_s=60] [kill_mib=6144]
// A case is named as in the first column ("ListLogsForBoreholes: 2,000 boreholes"); the names hold
// commas, so a semicolon parts them.

#include <libpq-fe.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/server_program.h"
#include "server/borehole_logs/testing/las_sample.h"
#include "tvk_borehole.pb.h"

namespace {

using namespace std::chrono_literals;
using tvk::bench::fail;
namespace pb = tvk_borehole;

constexpr int kLoggedBoreholes = 2'000;  // of the database "logs", every one with a text
constexpr int kWideBoreholes = 100'000;  // of the database "wide"
constexpr int kWideLogged = 1'000;       // its first ones with a text
constexpr int kLayerItems = 40;
// A text of one value curve C1 that reaches this size has 50,000 depth steps.
constexpr std::size_t kLasBytes = 794'020;
const char* const kCurve = "C1";

std::string borehole_id(int i) {
  char id[16];
  std::snprintf(id, sizeof id, "BH-%06d", i + 1);
  return id;
}

// The text as a LAS_INTERNAL log of the boreholes BH-000001 to the `count`th, in one statement.
void store_las_texts(const tvk::testing::PgCluster& pg, const std::string& database, const std::string& text,
                     int count) {
  PGconn* conn = PQconnectdb(pg.url(database).c_str());
  if (PQstatus(conn) != CONNECTION_OK) fail(PQerrorMessage(conn));
  const std::string last = borehole_id(count - 1);
  const char* values[] = {text.data(), last.c_str()};
  const int lengths[] = {static_cast<int>(text.size()), 0};
  const int formats[] = {1, 0};
  PGresult* r = PQexecParams(conn,
                             "INSERT INTO borehole_logs (borehole_id, log_format, log) "
                             "SELECT id, 'LAS_INTERNAL', $1::bytea FROM boreholes WHERE id <= $2",
                             2, nullptr, values, lengths, formats, 0);
  if (PQresultStatus(r) != PGRES_COMMAND_OK) fail(PQresultErrorMessage(r));
  PQclear(r);
  PQfinish(conn);
}

template <class Request>
Request with_user() {
  Request r;
  r.mutable_credentials()->set_tvk_user("bench");
  return r;
}

// The pairs (borehole_id(first + i), C1) for i < count, each named `repeats` times.
std::string log_values(int first, int count, int repeats = 1) {
  auto r = with_user<pb::GetLogValuesForBoreholesRequest>();
  for (int i = 0; i < count; ++i)
    for (int k = 0; k < repeats; ++k) {
      auto* log = r.add_requested_logs();
      log->set_borehole_id(borehole_id(first + i));
      log->set_log_name(kCurve);
    }
  return r.SerializeAsString();
}

std::string log_lists(int count) {
  auto r = with_user<pb::ListLogsForBoreholesRequest>();
  for (int i = 0; i < count; ++i) r.add_ids(borehole_id(i));
  return r.SerializeAsString();
}

std::string layer_export(int items, double step) {
  auto r = with_user<pb::ExportLasRequest>();
  r.set_default_step(step);
  for (int i = 0; i < items; ++i) {
    auto* item = r.add_requested_data();
    item->set_borehole_id(borehole_id(i));
    item->set_include_strat(true);
    item->set_include_litho(true);
  }
  return r.SerializeAsString();
}

struct Call {
  std::string method;
  std::string request;  // encoded
};

struct Case {
  std::string name;      // the call and its size
  std::string database;  // "logs" or "wide"
  Call measured;
  Call warm_up;  // a small call that sets up what a first call does
  int at_once = 1;
  bool doubles = false;  // its size is twice the case's before it: the ratio of their times is shown
};

std::vector<Case> cases() {
  const Call one_pair{"GetLogValuesForBoreholes", log_values(0, 1)};
  const Call one_list{"ListLogsForBoreholes", log_lists(1)};
  const Call lists{"ListLogsForBoreholes", log_lists(kLoggedBoreholes)};
  const Call overview{"GetLogOverview", ""};
  std::vector<Case> c;
  c.push_back({"GetLogValuesForBoreholes: one pair 2,000 times",
               "logs",
               {"GetLogValuesForBoreholes", log_values(0, 1, 2'000)},
               one_pair});
  c.push_back({"GetLogValuesForBoreholes: one pair 8,000 times",
               "logs",
               {"GetLogValuesForBoreholes", log_values(0, 1, 8'000)},
               one_pair});
  c.push_back({"ListLogsForBoreholes: 2,000 boreholes", "logs", lists, one_list});
  c.push_back({"ListLogsForBoreholes: 2,000 boreholes, two at once", "logs", lists, one_list, 2});
  c.push_back({"GetLogValuesForBoreholes: 2,000 boreholes",
               "logs",
               {"GetLogValuesForBoreholes", log_values(0, kLoggedBoreholes)},
               one_pair});
  c.push_back({"GetLogOverview: 1,000 boreholes", "wide", overview, one_list});
  c.push_back({"GetLogOverview: 1,000 boreholes, two at once", "wide", overview, one_list, 2});
  // Boreholes without logs: the pairing's cost, not the texts'.
  for (const auto& [count, written] : {std::pair{12'500, "12,500"}, {25'000, "25,000"}, {50'000, "50,000"}})
    c.push_back({"GetLogValuesForBoreholes: " + std::string(written) + " distinct boreholes",
                 "wide",
                 {"GetLogValuesForBoreholes", log_values(kWideLogged, count)},
                 one_pair,
                 1,
                 count > 12'500});
  c.push_back({"ExportLas: 40 layer items at the step 1.25e-4",
               "logs",
               {"ExportLas", layer_export(kLayerItems, 1.25e-4)},
               {"ExportLas", layer_export(1, 1.0)}});
  return c;
}

struct Measured {
  std::vector<tvk::bench::Outcome> outcomes;
  double seconds = 0;  // the server's processor time
  double rss_before = 0, peak = 0;
  bool killed = false;
};

double seconds_of(pid_t pid) { return std::chrono::duration<double>(tvk::testing::processor_time(pid)).count(); }

// The case's calls on a fresh server, watched every 20 ms until they have ended.
Measured run(const Case& c, tvk::bench::ServerProgram& server, std::chrono::milliseconds deadline, double kill_mib) {
  const pid_t pid = server.process->pid();
  tvk::bench::call(*server.stub, c.warm_up.method, c.warm_up.request, deadline);
  Measured m;
  tvk::bench::reset_peak_rss(pid);
  m.rss_before = tvk::bench::rss_mib(pid);
  const double before = seconds_of(pid);
  double last_seconds = before;
  std::atomic<bool> ended = false;
  std::thread watcher([&] {
    for (; !ended; std::this_thread::sleep_for(20ms)) {
      const double rss = tvk::bench::rss_mib(pid);
      last_seconds = std::max(last_seconds, seconds_of(pid));
      m.peak = std::max(m.peak, rss);
      if (rss > kill_mib) {
        ::kill(pid, SIGKILL);
        m.killed = true;
        return;
      }
    }
  });
  m.outcomes.resize(static_cast<std::size_t>(c.at_once));
  std::vector<std::thread> calls;
  for (auto& out : m.outcomes)
    calls.emplace_back([&] { out = tvk::bench::call(*server.stub, c.measured.method, c.measured.request, deadline); });
  for (auto& t : calls) t.join();
  ended = true;
  watcher.join();
  if (m.killed) {
    m.seconds = last_seconds - before;
  } else {
    m.seconds = seconds_of(pid) - before;
    m.peak = std::max(m.peak, tvk::bench::peak_rss_mib(pid));
  }
  return m;
}

// The calls' statuses, reply messages or wall times, joined by " / ".
std::string each(const Measured& m, const std::function<std::string(const tvk::bench::Outcome&)>& field) {
  std::string out;
  for (const auto& o : m.outcomes) out += (out.empty() ? "" : " / ") + field(o);
  return out;
}

void print_row(const Case& c, const std::string& label, const Measured& m, const char* ratio, double kill_mib) {
  const bool cut = std::any_of(m.outcomes.begin(), m.outcomes.end(),
                               [](const auto& o) { return o.code == grpc::StatusCode::DEADLINE_EXCEEDED; });
  char cpu[24], peak[24];
  std::snprintf(cpu, sizeof cpu, "%s%.2f", cut || m.killed ? "> " : "", m.seconds);
  if (m.killed)
    std::snprintf(peak, sizeof peak, "> %.0f", kill_mib);
  else
    std::snprintf(peak, sizeof peak, "%.0f", m.peak);
  std::string message;
  for (const auto& o : m.outcomes)
    if (o.code != grpc::StatusCode::OK && message.empty()) message = o.message;
  char wall[16];
  std::printf("| %-52s | %-8s | %9zu | %-39s | %11s | %13s | %9s | %5s | %6.0f | %8s | %s |\n", c.name.c_str(),
              label.c_str(), c.measured.request.size(),
              each(m, [](const auto& o) { return std::string(tvk::bench::code_name(o.code)); }).c_str(),
              each(m, [](const auto& o) { return std::to_string(o.messages); }).c_str(),
              each(m,
                   [&wall](const auto& o) {
                     std::snprintf(wall, sizeof wall, "%.2f", o.wall);
                     return std::string(wall);
                   })
                  .c_str(),
              cpu, ratio, m.rss_before, peak, message.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int at = 1;
  const auto programs = tvk::bench::labelled_programs(argc, argv, at);
  const auto deadline = std::chrono::milliseconds(static_cast<long>(1000 * (at < argc ? std::atof(argv[at]) : 60.0)));
  const double kill_mib = at + 1 < argc ? std::atof(argv[at + 1]) : 6144;
  if (programs.empty() || deadline <= 0ms || kill_mib <= 0)
    fail(std::string("usage: ") + argv[0] + " label=server-executable... [deadline_s=60] [kill_mib=6144]");
  const char* only = std::getenv("TVK_MEMORY_CASES");
  std::vector<Case> chosen;
  for (auto& c : cases())
    if (!only || (";" + std::string(only) + ";").find(";" + c.name + ";") != std::string::npos)
      chosen.push_back(std::move(c));

  tvk::testing::init_grpc_once();
  auto& pg = tvk::testing::shared_pg_cluster();
  const std::string las = tvk::borehole_logs::testing::sample_las_text(kLasBytes, 1);
  const auto needed = [&chosen](const char* database) {
    return std::any_of(chosen.begin(), chosen.end(), [&](const Case& c) { return c.database == database; });
  };
  if (needed("logs")) {
    tvk::bench::make_borehole_database(pg, "logs", kLoggedBoreholes);
    store_las_texts(pg, "logs", las, kLoggedBoreholes);
    tvk::bench::add_layers(pg, "logs");
  }
  if (needed("wide")) {
    tvk::bench::make_borehole_database(pg, "wide", kWideBoreholes);
    store_las_texts(pg, "wide", las, kWideLogged);
  }

  const std::string cpus = tvk::bench::four_processors();
  const char* limit = std::getenv("TVK_REPLY_MEMORY_LIMIT");
  std::printf(
      "LAS texts of %zu bytes, %zu depth steps of the curve %s; servers on processors %s, memory bound %s, "
      "a deadline of %.0f s a call, killed past %.0f MiB\n\n",
      las.size(), static_cast<std::size_t>(std::count(las.begin() + las.find("~A\n") + 3, las.end(), '\n')), kCurve,
      cpus.c_str(), limit ? limit : "1G", std::chrono::duration<double>(deadline).count(), kill_mib);
  std::printf("| %-52s | %-8s | %9s | %-39s | %11s | %13s | %9s | %5s | %6s | %8s | %s |\n", "call", "server",
              "request B", "status", "items", "wall s", "server s", "×", "MiB", "peak MiB", "message");
  std::printf("|%s|---|---:|---|---:|---:|---:|---:|---:|---:|---|\n", std::string(54, '-').c_str());
  std::fflush(stdout);

  std::map<std::string, double> before;  // a program's processor time in the case before
  for (const auto& c : chosen) {
    for (const auto& [label, exe] : programs) {
      Measured m;
      {
        const auto server =
            tvk::bench::start_server_program(exe, pg.url(c.database), cpus, "enforce_user_rights = false\n");
        m = run(c, *server, deadline, kill_mib);
      }
      char ratio[16] = "";
      // The clock counts 10 ms ticks: a ratio of shorter calls says little.
      if (c.doubles && before.contains(label) && before[label] >= 0.05)
        std::snprintf(ratio, sizeof ratio, "%.2f", m.seconds / before[label]);
      print_row(c, label, m, ratio, kill_mib);
      before[label] = m.seconds;
    }
  }
  return 0;
}
