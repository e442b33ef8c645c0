// The server's processor time for one call against the size of its request: for each method whose
// request has a repeated field or a free text, one call with that field at n, 2n and 4n (the
// largest under 4 MiB), and the ratio of each doubling; a cost in proportion to the size gives 2.
// Each case runs on a fresh server program pinned to 4 processors over one database (1,000
// boreholes with layers, surveys, logs kept in the database and rights for the caller); one call
// at a smaller size goes first, so that what the server sets up on its first call is not counted.
// The time is the server's utime + stime from /proc before and after the call; each call has a
// deadline (4 times as long for the layer file items, seconds each), and a call that reaches it is
// given as "> t" with the time used until then and ends its case, for the server may still be at
// it. Beside it: the call's status and the start of its message, its reply messages, its wall time
// and the server's peak resident set during it.
//
//   [TVK_COST_CASES=case,...] build/rel/bench/tvk_request_cost_bench [server-executable] [deadline_s=30]
// A case is named by its method, or by its method and what grows ("ExportLas: include_logs empty").

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "bench/bench_support.h"
#include "bench/server_program.h"
#include "tvk_borehole.pb.h"

namespace {

using namespace std::chrono_literals;
using tvk::bench::fail;
namespace pb = tvk_borehole;
constexpr int kBoreholes = 1'000;

// Over the boreholes BH-000001... of boreholes.sql with the layers of layers.sql (a layer file at
// the step 1.25e-5 has 9,992,001 samples, near the most one may have): three survey stations;
// from BH-000005 on, two logs of 50 values kept in the database (a log's step would take the place
// of an export's default step); every borehole and log granted to the user "bench".
const char* const kFixture = R"sql(
INSERT INTO borehole_translations (id, lang_id, long_name, short_name)
  SELECT id, 'de', 'Bohrung ' || id, id FROM boreholes;
INSERT INTO directional_data (borehole_id, depth_from, depth_to, azimuth, inclination)
  SELECT id, j * 40, j * 40 + 40, 45 * j, 2.5 * j FROM boreholes, generate_series(0, 2) AS j;
INSERT INTO borehole_logs (borehole_id, log_format, log)
  SELECT id, 'IN_DATABASE', ''::bytea FROM boreholes WHERE id >= 'BH-000005';
INSERT INTO borehole_log_info (log_id, borehole_id, name, description, unit)
  SELECT borehole_id || '-' || l, borehole_id, l, 'log ' || l, 'API' FROM borehole_logs, unnest(ARRAY['GR', 'SP']) AS l;
INSERT INTO borehole_log_value (value_id, depth, value, log_id)
  SELECT log_id || '-' || k, k * 0.25, sin(k) * 100, log_id FROM borehole_log_info, generate_series(0, 49) AS k;
INSERT INTO borehole_rights (borehole_id, tvk_user) SELECT id, 'bench' FROM boreholes;
INSERT INTO log_rights (log_id, borehole_id, tvk_user) SELECT log_id, borehole_id, 'bench' FROM borehole_log_info;
ANALYZE;
)sql";

std::string borehole_id(int i) {
  char id[16];
  std::snprintf(id, sizeof id, "BH-%06d", i % kBoreholes + 1);
  return id;
}

// `k` ids, the first 1,000 of them the database's boreholes, the rest unknown.
std::vector<std::string> ids(int k) {
  std::vector<std::string> out;
  for (int i = 0; i < k; ++i) out.push_back(i < kBoreholes ? borehole_id(i) : "BH-" + std::to_string(i + 1));
  return out;
}

// Ids that all hash into the first 1,024 slots of an open-addressing table of any power-of-two
// size up to the one for `count` ids (twice as many slots, as the datastore sizes its tables), so
// that each one placed walks the whole run of those placed before it. The first k of them are
// such ids for k too, for a smaller table's slot is the lower bits of the same hash.
std::vector<std::string> colliding_ids(std::size_t count) {
  std::size_t slots = 16;
  while (slots < count * 2) slots *= 2;
  std::vector<std::string> out;
  for (std::uint64_t i = 0; out.size() < count; ++i) {
    std::string id = "BH-c" + std::to_string(i);
    if ((std::hash<std::string_view>{}(id) & (slots - 1)) < 1024) out.push_back(std::move(id));
  }
  return out;
}

// "de-" and k distinct variants of 5 letters in descending order.
std::string descending_variants(int k) {
  std::string out = "de";
  for (int i = k - 1; i >= 0; --i) {
    char variant[6];
    for (int d = 4, v = i; d >= 0; --d, v /= 26) variant[d] = static_cast<char>('a' + v % 26);
    out += '-';
    out.append(variant, 5);
  }
  return out;
}

std::string repeated(std::string_view text, int k) {
  std::string out;
  out.reserve(text.size() * static_cast<std::size_t>(k));
  for (int i = 0; i < k; ++i) out += text;
  return out;
}

// An "Or" filter of k leaves, each made by `leaf` from its number.
std::string or_filter(int k, const std::function<std::string(int)>& leaf) {
  std::string out = R"({"type":"Or","filters":[)";
  for (int i = 0; i < k; ++i) out += (i ? "," : "") + leaf(i);
  return out + "]}";
}

template <class Request>
Request with_bench_user() {
  Request r;
  r.mutable_credentials()->set_tvk_user("bench");
  return r;
}

// The request with ids(k) in its field `list`, its other fields as `rest` sets them.
template <class Request>
std::function<std::string(int)> ids_request(google::protobuf::RepeatedPtrField<std::string>* (Request::*list)(),
                                            std::type_identity_t<std::function<void(Request&)>> rest = {}) {
  return [list, rest](int k) {
    auto r = with_bench_user<Request>();
    for (auto& id : ids(k)) (r.*list)()->Add(std::move(id));
    if (rest) rest(r);
    return r.SerializeAsString();
  };
}

struct Case {
  std::string name;    // what grows, in a word or two
  std::string method;  // the method's name
  int n;
  std::function<std::string(int)> request;  // the encoded request at size k
  bool longer_deadline = false;             // its cost is in proportion, but each step is long
};

// The layer file items take seconds each: their 4 items must be able to end, to show their memory.
constexpr int kLongerDeadline = 4;

std::vector<Case> cases() {
  std::vector<Case> c;
  c.push_back({"srs init= repeated", "ListLayersWithPath", 10'000, [](int k) {
                 auto r = with_bench_user<pb::ListLayersWithPathRequest>();
                 r.set_id(borehole_id(0));
                 r.set_srs(repeated("init=", k));
                 return r.SerializeAsString();
               }});
  c.push_back({"language_id variants", "GetStratigraphyData", 10'000, [](int k) {
                 pb::GetStratigraphyDataRequest r;
                 r.set_language_id(descending_variants(k));
                 return r.SerializeAsString();
               }});
  c.push_back({"include_logs empty", "ExportLas", 5'000, [](int k) {
                 auto r = with_bench_user<pb::ExportLasRequest>();
                 auto* item = r.add_requested_data();
                 item->set_borehole_id(borehole_id(4));  // logs in the database
                 for (int i = 0; i < k; ++i) item->add_include_logs("");
                 return r.SerializeAsString();
               }});
  c.push_back({"layer file items", "ExportLas", 1,
               [](int k) {
                 auto r = with_bench_user<pb::ExportLasRequest>();
                 r.set_default_step(1.25e-5);
                 for (int i = 0; i < k; ++i) {
                   auto* item = r.add_requested_data();
                   item->set_borehole_id(borehole_id(i));  // no logs
                   item->set_include_strat(true);
                   item->set_include_litho(true);
                 }
                 return r.SerializeAsString();
               },
               true});
  c.push_back({"filter_json leaves", "GetBoreholeCount", 48'000, [](int k) {
                 auto r = with_bench_user<pb::GetBoreholeCountRequest>();
                 // Past 65,535 leaves a statement has more parameters than PostgreSQL takes.
                 r.set_filter_json(or_filter(k, [](int i) { return "[0," + std::to_string(i % 400) + ",\">\"]"; }));
                 return r.SerializeAsString();
               }});
  c.push_back({"tvk_groups", "GetBoreholeCount", 50'000, [](int k) {
                 auto r = with_bench_user<pb::GetBoreholeCountRequest>();
                 for (int i = 0; i < k; ++i) r.mutable_credentials()->add_tvk_groups("group-" + std::to_string(i));
                 return r.SerializeAsString();
               }});
  c.push_back({"srs file= repeated", "ListBoreholes", 10'000, [](int k) {
                 auto r = with_bench_user<pb::ListBoreholesRequest>();
                 r.set_srs(repeated("file=", k));
                 return r.SerializeAsString();
               }});
  c.push_back({"borehole_ids", "ListBoreholeTranslations", 80'000,
               ids_request(&pb::ListBoreholeTranslationsRequest::mutable_borehole_ids,
                           [](auto& r) { r.set_language_id("de"); })});
  c.push_back({"borehole_ids", "GetBoreholeMetadata", 80'000,
               ids_request(&pb::GetBoreholeMetadataRequest::mutable_borehole_ids)});
  c.push_back({"id bytes", "ListLayers", 250'000, [](int k) {
                 auto r = with_bench_user<pb::ListLayersRequest>();
                 r.set_id(std::string(static_cast<std::size_t>(k), 'B'));
                 return r.SerializeAsString();
               }});
  c.push_back({"layer_ids", "ListLayerTranslations", 60'000, [](int k) {
                 auto r = with_bench_user<pb::ListLayerTranslationsRequest>();
                 for (int i = 0; i < k; ++i) r.add_layer_ids(borehole_id(i) + "-L" + std::to_string(i / kBoreholes));
                 r.set_language_id("de");
                 return r.SerializeAsString();
               }});
  c.push_back({"line_string points", "ListBoreholesOnLineString", 40'000, [](int k) {
                 auto r = with_bench_user<pb::ListBoreholesOnLineStringRequest>();
                 for (int i = 0; i < k; ++i) {  // a zigzag across the boreholes' row
                   auto* p = r.add_line_string();
                   p->set_x(2600000 + 250.0 * i / k);
                   p->set_y(1200000 + 500.0 * i / k + (i % 2 ? 5 : -5));
                 }
                 r.set_srs("EPSG:2056");
                 r.set_projection_distance(10);
                 return r.SerializeAsString();
               }});
  c.push_back({"filter_json names", "ListBoreholesByFilter", 8, [](int k) {
                 auto r = with_bench_user<pb::ListBoreholesByFilterRequest>();
                 r.set_filter_json(or_filter(
                     k, [](int i) { return "[\"Borehole\",\"Bohrung " + borehole_id(i) + "\",\"contains\",\"de\"]"; }));
                 return r.SerializeAsString();
               }});
  const auto colliding = std::make_shared<std::vector<std::string>>(colliding_ids(4 * 20'000));
  c.push_back({"colliding ids", "ListBoreholesWithLayers", 20'000, [colliding](int k) {
                 auto r = with_bench_user<pb::ListBoreholesWithLayersRequest>();
                 for (int i = 0; i < k; ++i) r.add_ids((*colliding)[static_cast<std::size_t>(i)]);
                 r.set_srs("EPSG:2056");
                 return r.SerializeAsString();
               }});
  c.push_back(
      {"ids", "ListBoreholesWithLayersWithPath", 80'000,
       ids_request(&pb::ListBoreholesWithLayersWithPathRequest::mutable_ids, [](auto& r) { r.set_srs("EPSG:2056"); })});
  c.push_back({"ids", "ListLogsForBoreholes", 80'000, ids_request(&pb::ListLogsForBoreholesRequest::mutable_ids)});
  c.push_back({"requested_logs", "GetLogValuesForBoreholes", 5'000, [](int k) {
                 auto r = with_bench_user<pb::GetLogValuesForBoreholesRequest>();
                 for (int i = 0; i < k; ++i) {
                   auto* log = r.add_requested_logs();
                   log->set_borehole_id(borehole_id(4 + i % (kBoreholes - 4)));
                   log->set_log_name(i < kBoreholes ? "GR" : "L" + std::to_string(i));
                 }
                 return r.SerializeAsString();
               }});
  c.push_back({"language_id private use", "GetLithologyData", 100'000, [](int k) {
                 pb::GetLithologyDataRequest r;
                 std::string id = "de-x";
                 for (int i = 0; i < k; ++i) id += "-p" + std::to_string(1'000'000 + i);
                 r.set_language_id(id);
                 return r.SerializeAsString();
               }});
  c.push_back({"borehole_ids", "ExportCsv", 80'000, ids_request(&pb::ExportCsvRequest::mutable_borehole_ids)});
  c.push_back({"include_logs empty", "ExportAll", 5'000, [](int k) {
                 auto r = with_bench_user<pb::ExportAllRequest>();
                 auto* item = r.add_requested_data();
                 item->set_borehole_id(borehole_id(4));
                 for (int i = 0; i < k; ++i) item->add_include_logs("");
                 return r.SerializeAsString();
               }});
  return c;
}

double seconds_of(std::chrono::milliseconds t) { return std::chrono::duration<double>(t).count(); }

}  // namespace

int main(int argc, char** argv) {
  const std::string exe = argc > 1 ? argv[1] : TVK_SERVER_EXE;
  const auto deadline = std::chrono::milliseconds(static_cast<long>(1000 * (argc > 2 ? std::atof(argv[2]) : 30.0)));
  if (deadline <= 0ms) fail(std::string("usage: ") + argv[0] + " [server-executable] [deadline_s]");
  const char* only = std::getenv("TVK_COST_CASES");
  std::vector<Case> chosen;
  for (auto& c : cases()) {
    const std::string names = only ? "," + std::string(only) + "," : "";
    if (!only || names.find("," + c.method + ",") != std::string::npos ||
        names.find("," + c.method + ": " + c.name + ",") != std::string::npos)
      chosen.push_back(std::move(c));
  }

  tvk::testing::init_grpc_once();
  auto& pg = tvk::testing::shared_pg_cluster();
  tvk::bench::make_borehole_database(pg, "bench", kBoreholes);
  tvk::bench::add_layers(pg, "bench");
  if (auto filled = pg.execute("bench", kFixture); !filled) fail(filled.error().message);
  const std::string cpus = tvk::bench::four_processors();
  std::printf("server %s on processors %s, a deadline of %.0f s a call (%.0f s for the layer file items)\n\n",
              exe.c_str(), cpus.c_str(), std::chrono::duration<double>(deadline).count(),
              std::chrono::duration<double>(deadline * kLongerDeadline).count());
  std::printf("| %-50s | %7s | %9s | %-17s | %5s | %7s | %9s | %7s | %8s | %s |\n", "call: what grows", "count",
              "request B", "status", "items", "wall s", "server s", "×", "peak MiB", "message");
  std::printf("|%s|---:|---:|---|---:|---:|---:|---:|---:|---|\n", std::string(52, '-').c_str());
  std::fflush(stdout);

  for (const auto& c : chosen) {
    const auto server = tvk::bench::start_server_program(exe, pg.url("bench"), cpus, "enforce_user_rights = true\n");
    const pid_t pid = server->process->pid();
    const auto limit = c.longer_deadline ? deadline * kLongerDeadline : deadline;
    tvk::bench::call(*server->stub, c.method, c.request(c.n / 16), limit);  // warm-up
    double previous = -1;
    for (int k = c.n; k <= 4 * c.n; k *= 2) {
      const std::string request = c.request(k);
      tvk::bench::reset_peak_rss(pid);
      const double before = seconds_of(tvk::testing::processor_time(pid));
      const auto out = tvk::bench::call(*server->stub, c.method, request, limit);
      const double seconds = seconds_of(tvk::testing::processor_time(pid)) - before;
      const bool cut = out.code == grpc::StatusCode::DEADLINE_EXCEEDED;
      char ratio[16] = "";
      // The clock counts 10 ms ticks: a ratio of shorter calls says little.
      if (previous >= 0.05) std::snprintf(ratio, sizeof ratio, "%s%.2f", cut ? "> " : "", seconds / previous);
      char cpu[16];
      std::snprintf(cpu, sizeof cpu, "%s%.2f", cut ? "> " : "", seconds);
      std::printf("| %-50s | %7d | %9zu | %-17s | %5zu | %7.2f | %9s | %7s | %8.0f | %s |\n",
                  (c.method + ": " + c.name).c_str(), k, request.size(), tvk::bench::code_name(out.code), out.messages,
                  out.wall, cpu, ratio, tvk::bench::peak_rss_mib(pid), out.message.c_str());
      std::fflush(stdout);
      if (cut) break;  // the server may go on working for it: the rest would be measured beside it
      previous = seconds;
    }
  }
  return 0;
}
