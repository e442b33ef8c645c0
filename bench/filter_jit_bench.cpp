// The wall time of one short borehole filter, GetBoreholeCount of an Or of 64 Borehole name
// searches (5,529 bytes of filter_json) over the 100,000 boreholes of boreholes.sql, for three
// database URLs of the server program: as it is (PostgreSQL compiles the statement's expressions
// with JIT, on by default), with `jit = off` in its options, and with a `statement_timeout` of 2 s
// in them. Each URL gets a fresh server pinned to 4 processors, a call without a filter first, then
// the rounds.
//
//   build/rel/bench/tvk_filter_jit_bench [server-executable] [rounds=3]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/server_program.h"
#include "tvk_borehole.pb.h"

namespace {

using namespace std::chrono_literals;
using tvk::bench::fail;

constexpr int kBoreholes = 100'000;
constexpr int kSearches = 64;

std::string count_request(std::optional<std::string> filter_json) {
  tvk_borehole::GetBoreholeCountRequest r;
  r.mutable_credentials()->set_tvk_user("bench");
  if (filter_json) r.set_filter_json(std::move(*filter_json));
  return r.SerializeAsString();
}

// An Or of name searches "Bohrung BH-000001", "Bohrung BH-000002"...
std::string name_searches() {
  std::string out = R"({"type":"Or","filters":[)";
  for (int i = 1; i <= kSearches; ++i) {
    char search[32];
    std::snprintf(search, sizeof search, "Bohrung BH-%06d", i * 997);
    out += std::string(i > 1 ? "," : "") + R"({"type":"Borehole","search":")" + search +
           R"(","operator":"contains","lang_id":"de"})";
  }
  return out + "]}";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string exe = argc > 1 ? argv[1] : TVK_SERVER_EXE;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  if (rounds < 1) fail(std::string("usage: ") + argv[0] + " [server-executable] [rounds]");

  tvk::testing::init_grpc_once();
  auto& pg = tvk::testing::shared_pg_cluster();
  // The boreholes of boreholes.sql have no names: the searches match none, and their statement's
  // plan is what costs.
  tvk::bench::make_borehole_database(pg, "bench", kBoreholes);

  const std::string filter = name_searches();
  const std::string cpus = tvk::bench::four_processors();
  std::printf(
      "GetBoreholeCount of an Or of %d Borehole name searches (%zu bytes of filter_json) over %d boreholes, "
      "server %s on processors %s\n\n",
      kSearches, filter.size(), kBoreholes, exe.c_str(), cpus.c_str());
  std::printf("| %-62s | %5s | %-18s | %7s | %s |\n", "database URL after the database's name", "round", "status",
              "wall s", "message");
  std::printf("|%s|---:|---|---:|---|\n", std::string(64, '-').c_str());
  for (const std::string options : {"", "?options=-c%20jit%3Doff", "?options=-c%20statement_timeout%3D2s"}) {
    const auto server =
        tvk::bench::start_server_program(exe, pg.url("bench") + options, cpus, "enforce_user_rights = false\n");
    const auto first = tvk::bench::call(*server->stub, "GetBoreholeCount", count_request(std::nullopt), 60s);
    if (first.code != grpc::StatusCode::OK) fail("GetBoreholeCount without a filter failed: " + first.message);
    for (int round = 1; round <= rounds; ++round) {
      const auto out = tvk::bench::call(*server->stub, "GetBoreholeCount", count_request(filter), 120s);
      std::printf("| %-62s | %5d | %-18s | %7.2f | %s |\n", options.empty() ? "(none)" : options.c_str(), round,
                  tvk::bench::code_name(out.code), out.wall, out.message.c_str());
      std::fflush(stdout);
    }
  }
  return 0;
}
