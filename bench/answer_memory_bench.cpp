// The peak memory and processor time of calls whose answer a client can make large: what the
// weighing of an answer's pieces costs (exports of 20,000 boreholes, the log calls over 2,000 LAS
// texts of 50,000 depth steps kept in the database), what one call can be made to hold (a text of
// 100 MiB, a log of 34 million values kept in the database, layer files at a tiny step, an item
// named 120,000 times) and what a call reads from the database over 100,000 boreholes of ten
// layers. Every case runs once for each server program given, one after the other in one run, each
// time on a fresh server pinned to 4 processors and asked for the reply memory bound
// TVK_REPLY_MEMORY_LIMIT (1G unless the caller sets another). A small call of the same method over
// the same kind of data goes first, so that what the server sets up on its first call is not
// counted (GetLogOverview, whose request has nothing to make small, goes first whole).
//
// The databases are made for the cases chosen (answer_memory_cases.cpp says what each holds).
// Beside each call: its status and the start of its message, its reply messages and wall time, the
// server's processor time (utime + stime from /proc; of all the calls where several run at once),
// its ratio to the case of half the size when that one ran, the processor time the server still
// used after the calls ended, and its resident set before the call, at the peak, and for some
// cases 5 s after the calls. Every call has a deadline; one that reaches it shows its processor
// time as "> t". A server whose resident set passes the kill bound is killed: its peak shows as
// "> bound".
//
//   [TVK_MEMORY_CASES='case;...'] [TVK_MEMORY_ROUNDS=1] build/rel/bench/tvk_answer_memory_bench
//       label=server-executable... [deadline_s=60] [kill_mib=6144]
// A case is named as in the first column ("ListLogsForBoreholes: 2,000 boreholes"); the names hold
// commas, so a semicolon parts them. With more than one round, each case runs that many times for
// every program in turn, and a table of the median processor times and their ratios to the first
// program's ends the run.

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/answer_memory_cases.h"
#include "bench/bench_support.h"
#include "bench/server_program.h"

namespace {

using namespace std::chrono_literals;
using tvk::bench::Case;
using tvk::bench::fail;

struct Measured {
  std::vector<tvk::bench::Outcome> outcomes;
  double seconds = 0;        // the server's processor time during the calls
  double seconds_after = 0;  // and after they ended, until it went idle
  double rss_before = 0, peak = 0;
  double rss_after = -1;  // some seconds after the calls, where the case asks for it
  bool killed = false;
};

double seconds_of(pid_t pid) { return std::chrono::duration<double>(tvk::testing::processor_time(pid)).count(); }

// The processor time the server uses from `since` until it has used none for 200 ms (at most 30 s).
double until_idle(pid_t pid, double since) {
  double last = since;
  int quiet = 0;
  for (auto until = std::chrono::steady_clock::now() + 30s; quiet < 2 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(100ms);
    const double now = seconds_of(pid);
    // The clock counts 10 ms ticks.
    quiet = now - last < 0.015 ? quiet + 1 : 0;
    last = now;
  }
  return last - since;
}

// The case's calls on a fresh server, watched every 20 ms until they have ended.
Measured run(const Case& c, tvk::bench::ServerProgram& server, std::chrono::milliseconds deadline, double kill_mib) {
  const pid_t pid = server.process->pid();
  tvk::bench::call(*server.stub, c.warm_up.method, c.warm_up.request, deadline);
  std::vector<std::unique_ptr<grpc::GenericStub>> own;
  for (int i = 0; c.own_connections && i < c.at_once; ++i) {
    own.push_back(tvk::bench::own_connection(server));
    if (!own.back()) fail("no connection to the server");
  }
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
  for (std::size_t i = 0; i < m.outcomes.size(); ++i)
    calls.emplace_back([&, i] {
      m.outcomes[i] =
          tvk::bench::call(own.empty() ? *server.stub : *own[i], c.measured.method, c.measured.request, deadline);
    });
  for (auto& t : calls) t.join();
  ended = true;
  watcher.join();
  if (m.killed) {
    m.seconds = last_seconds - before;
    return m;
  }
  const double end = seconds_of(pid);
  m.seconds = end - before;
  m.seconds_after = until_idle(pid, end);
  m.peak = std::max(m.peak, tvk::bench::peak_rss_mib(pid));
  if (c.settles) {
    std::this_thread::sleep_for(5s);
    m.rss_after = tvk::bench::rss_mib(pid);
  }
  return m;
}

// The calls' statuses, reply messages or wall times, joined by " / " (the same ones counted once).
std::string each(const Measured& m, const std::function<std::string(const tvk::bench::Outcome&)>& field) {
  std::map<std::string, int> seen;
  std::vector<std::string> order;
  for (const auto& o : m.outcomes)
    if (seen[field(o)]++ == 0) order.push_back(field(o));
  std::string out;
  for (const auto& v : order)
    out += (out.empty() ? "" : " / ") + v + (seen[v] > 1 ? " ×" + std::to_string(seen[v]) : "");
  return out;
}

void print_row(const Case& c, const std::string& label, const Measured& m, const char* ratio, double kill_mib) {
  const bool cut = std::any_of(m.outcomes.begin(), m.outcomes.end(),
                               [](const auto& o) { return o.code == grpc::StatusCode::DEADLINE_EXCEEDED; });
  char cpu[24], after[24] = "", peak[24], settled[24] = "";
  std::snprintf(cpu, sizeof cpu, "%s%.2f", cut || m.killed ? "> " : "", m.seconds);
  if (!m.killed) std::snprintf(after, sizeof after, "%.2f", m.seconds_after);
  if (m.killed)
    std::snprintf(peak, sizeof peak, "> %.0f", kill_mib);
  else
    std::snprintf(peak, sizeof peak, "%.0f", m.peak);
  if (m.rss_after >= 0) std::snprintf(settled, sizeof settled, "%.0f", m.rss_after);
  std::string message;
  for (const auto& o : m.outcomes)
    if (o.code != grpc::StatusCode::OK && message.empty()) message = o.message;
  char wall[16];
  std::printf("| %-52s | %-8s | %9zu | %-24s | %11s | %13s | %9s | %5s | %7s | %6.0f | %8s | %8s | %s |\n",
              c.name.c_str(), label.c_str(), c.measured.request.size(),
              each(m, [](const auto& o) { return std::string(tvk::bench::code_name(o.code)); }).c_str(),
              each(m, [](const auto& o) { return std::to_string(o.messages); }).c_str(),
              each(m,
                   [&wall](const auto& o) {
                     std::snprintf(wall, sizeof wall, "%.2f", o.wall);
                     return std::string(wall);
                   })
                  .c_str(),
              cpu, ratio, after, m.rss_before, peak, settled, message.c_str());
  std::fflush(stdout);
}

std::string machine_load() {
  const std::string load = tvk::bench::read_file("/proc/loadavg");
  std::size_t at = 0;
  for (int i = 0; i < 3 && at != std::string::npos; ++i) at = load.find(' ', at + 1);
  return load.substr(0, at);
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
  const char* rounds_given = std::getenv("TVK_MEMORY_ROUNDS");
  const int rounds = rounds_given ? std::atoi(rounds_given) : 1;
  if (rounds < 1) fail("TVK_MEMORY_ROUNDS: not a count of rounds");
  std::vector<Case> chosen;
  std::set<std::string> databases;
  for (auto& c : tvk::bench::answer_memory_cases())
    if (!only || (";" + std::string(only) + ";").find(";" + c.name + ";") != std::string::npos) {
      databases.insert(c.database);
      chosen.push_back(std::move(c));
    }
  if (chosen.empty()) fail("TVK_MEMORY_CASES names no case");

  tvk::testing::init_grpc_once();
  auto& pg = tvk::testing::shared_pg_cluster();
  for (const auto& name : databases) tvk::bench::make_case_database(pg, name);

  const std::string cpus = tvk::bench::four_processors();
  const char* limit = std::getenv("TVK_REPLY_MEMORY_LIMIT");
  const std::string& las = tvk::bench::common_las_text();
  std::printf(
      "LAS texts of %zu bytes, %zu depth steps of the curve %s; servers on processors %s, memory bound %s, "
      "a deadline of %.0f s a call unless the case says, killed past %.0f MiB; machine load %s\n\n",
      las.size(), static_cast<std::size_t>(std::count(las.begin() + las.find("~A\n") + 3, las.end(), '\n')),
      tvk::bench::kCommonCurve, cpus.c_str(), limit ? limit : "1G", std::chrono::duration<double>(deadline).count(),
      kill_mib, machine_load().c_str());
  std::printf("| %-52s | %-8s | %9s | %-24s | %11s | %13s | %9s | %5s | %7s | %6s | %8s | %8s | %s |\n", "call",
              "server", "request B", "status", "items", "wall s", "server s", "×", "after s", "MiB", "peak MiB",
              "MiB 5 s", "message");
  std::printf("|%s|---|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---|\n", std::string(54, '-').c_str());
  std::fflush(stdout);

  // The processor times of a program in a case, one a round.
  std::map<std::pair<std::string, std::string>, std::vector<double>> seconds;
  for (const auto& c : chosen) {
    for (int round = 0; round < rounds; ++round)
      for (const auto& [label, exe] : programs) {
        Measured m;
        {
          const auto server =
              tvk::bench::start_server_program(exe, pg.url(c.database), cpus, "enforce_user_rights = false\n");
          m = run(c, *server, c.deadline > 0ms ? c.deadline : deadline, kill_mib);
        }
        char ratio[16] = "";
        // The clock counts 10 ms ticks: a ratio of shorter calls says little.
        if (const auto half = seconds.find({c.half, label}); half != seconds.end()) {
          if (const double h = tvk::bench::median(half->second); h >= 0.05)
            std::snprintf(ratio, sizeof ratio, "%.2f", m.seconds / h);
        }
        print_row(c, label, m, ratio, kill_mib);
        seconds[{c.name, label}].push_back(m.seconds);
      }
  }
  if (rounds > 1) {
    std::printf(
        "\nThe server's processor time, median of %d rounds (the programs in turn in each), and its ratio to "
        "the first program's:\n\n| %-52s | %-8s | %8s | %-15s | %5s |\n|%s|---|---:|---|---:|\n",
        rounds, "call", "server", "median s", "spread s", "×", std::string(54, '-').c_str());
    for (const auto& c : chosen) {
      const double first = tvk::bench::median(seconds[{c.name, programs.front().first}]);
      for (const auto& [label, exe] : programs) {
        const auto& runs = seconds[{c.name, label}];
        const auto [lo, hi] = std::minmax_element(runs.begin(), runs.end());
        char spread[32], ratio[16] = "";
        std::snprintf(spread, sizeof spread, "%.2f – %.2f", *lo, *hi);
        if (first >= 0.05) std::snprintf(ratio, sizeof ratio, "%.2f", tvk::bench::median(runs) / first);
        std::printf("| %-52s | %-8s | %8.2f | %-15s | %5s |\n", c.name.c_str(), label.c_str(), tvk::bench::median(runs),
                    spread, ratio);
      }
    }
  }
  std::printf("\nmachine load %s\n", machine_load().c_str());
  return 0;
}
