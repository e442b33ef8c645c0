// ExportAll of 1,000 boreholes (layers, a survey and two logs each) through a gRPC client over
// TLS, against the same statements run directly with libpq plus bare zlib Deflate (level 6, raw)
// of the same file bytes, in one run. Prints the medians, their ratio, the transport's share
// (the handler alone with its replies kept in memory) and the peak memory of the call.
//
//   build/rel/bench/tvk_export_all_bench [rounds]
#include <libpq-fe.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "database/conditions.h"
#include "database/select_frame.h"
#include "database/statements.h"
#include "database/translation_lookup.h"
#include "server/db_datastore/db_datastore.h"
#include "server/handlers/borehole_server.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/tls_server.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBoreholes = 1'000;
constexpr int kValues = 200;  // per log

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// Five layers with two lithology shares each, a survey of three records and two logs of
// kValues values in the log tables, per borehole.
std::string fixture() {
  const std::string n = std::to_string(kBoreholes);
  return "INSERT INTO boreholes (id, northing, easting, elevation, srs, total_length) "
         "SELECT 'BH-' || i, 1200000 + i * 0.5, 2600000 + i * 0.25, 400 + i % 97, 'EPSG:2056', 50 "
         "FROM generate_series(1, " + n + ") AS i;"
         "INSERT INTO borehole_translations (id, lang_id, long_name, short_name) "
         "SELECT 'BH-' || i, 'de', 'Bohrung ' || i, 'B' || i FROM generate_series(1, " + n + ") AS i;"
         "INSERT INTO stratigraphy (key) VALUES ('Q'), ('OSM');"
         "INSERT INTO stratigraphy_translations (key, lang_id, long_name) VALUES ('Q', 'de', 'Quartär'), "
         "('OSM', 'de', 'Obere Süsswassermolasse');"
         "INSERT INTO lithologies (key) VALUES ('sand'), ('clay');"
         "INSERT INTO lithology_translations (key, lang_id, long_name) VALUES ('sand', 'de', 'Sand'), "
         "('clay', 'de', 'Ton');"
         "INSERT INTO layers (layer_id, borehole_id, depth_from, depth_to, stratigraphy) "
         "SELECT 'BH-' || i || '-' || j, 'BH-' || i, j * 10, j * 10 + 10, CASE WHEN j < 2 THEN 'Q' ELSE 'OSM' END "
         "FROM generate_series(1, " + n + ") AS i, generate_series(0, 4) AS j;"
         "INSERT INTO layer_lithologies (litho_rank, layer_id, key, percentage) "
         "SELECT 1, layer_id, 'sand', 60 FROM layers UNION ALL SELECT 2, layer_id, 'clay', 40 FROM layers;"
         "INSERT INTO directional_data (borehole_id, depth_from, depth_to, azimuth, inclination) "
         "SELECT 'BH-' || i, j * 10, j * 10 + 10, 45 * j, 2.5 * j FROM generate_series(1, " + n +
         ") AS i, generate_series(0, 2) AS j;"
         "INSERT INTO borehole_logs (borehole_id, log_format, log) "
         "SELECT 'BH-' || i, 'IN_DATABASE', ''::bytea FROM generate_series(1, " + n + ") AS i;"
         "INSERT INTO borehole_log_info (log_id, borehole_id, name, description, unit) "
         "SELECT 'BH-' || i || '-' || l, 'BH-' || i, l, 'log ' || l, 'API' FROM generate_series(1, " + n +
         ") AS i, unnest(ARRAY['GR', 'SP']) AS l;"
         "INSERT INTO borehole_log_value (value_id, depth, value, log_id) "
         "SELECT log_id || '-' || lpad(k::text, 4, '0'), k * 0.25, sin(k) * 100, log_id "
         "FROM borehole_log_info, generate_series(0, " + std::to_string(kValues - 1) + ") AS k;"
         "ANALYZE;";
}

std::vector<std::string> borehole_ids() {
  std::vector<std::string> ids;
  for (int i = 1; i <= kBoreholes; ++i) ids.push_back("BH-" + std::to_string(i));
  return ids;
}

// Runs one statement with its binary parameters and reads every value once.
std::size_t run(PGconn* conn, const tvk::db::SqlWriter& statement) {
  auto sql = statement.finish();
  if (!sql) fail(sql.error().message);
  std::vector<Oid> types;
  std::vector<const char*> values;
  std::vector<int> lengths, formats;
  for (const auto& p : sql->params) {
    types.push_back(tvk::db::type_oid(p.type));
    values.push_back(p.bytes ? p.bytes->data() : nullptr);
    lengths.push_back(p.bytes ? static_cast<int>(p.bytes->size()) : 0);
    formats.push_back(1);
  }
  PGresult* r = PQexecParams(conn, sql->sql.c_str(), static_cast<int>(types.size()), types.data(), values.data(),
                             lengths.data(), formats.data(), 1);
  if (PQresultStatus(r) != PGRES_TUPLES_OK) fail(PQresultErrorMessage(r));
  std::size_t bytes = 0;
  for (int i = 0; i < PQntuples(r); ++i) {
    for (int c = 0; c < PQnfields(r); ++c) bytes += static_cast<std::size_t>(PQgetlength(r, i, c));
  }
  PQclear(r);
  return bytes;
}

// The statements of one ExportAll of all boreholes, in the server's order.
double raw_statements_seconds(PGconn* conn) {
  namespace db = tvk::db;
  const auto ids = borehole_ids();
  std::vector<std::string> layer_ids, log_ids;
  for (const auto& id : ids) {
    for (int j = 0; j < 5; ++j) layer_ids.push_back(id + "-" + std::to_string(j));
    log_ids.push_back(id + "-GR");
    log_ids.push_back(id + "-SP");
  }
  const db::LanguagePair languages{"de", "de"};
  const auto direction = db::order_direction(languages);
  auto start = Clock::now();
  run(conn, db::boreholes_by_ids_statement(db::always_true_condition(), ids));
  run(conn, db::make_query_distinct(db::and_used_lithologies_filter(db::box_lithology_query(languages, direction), ids))
                .render());
  run(conn, db::make_query_distinct(
                db::and_used_stratigraphies_filter(db::box_stratigraphy_query(languages, direction), ids))
                .render());
  run(conn, db::layers_statement(db::layers_of_boreholes_condition(ids)));
  run(conn, db::layer_lithologies_statement(layer_ids));
  run(conn, db::directional_data_statement(ids));
  run(conn, db::las_export_boreholes_statement(ids));
  run(conn, db::box_borehole_query(languages, ids, direction).render());
  run(conn, db::log_sources_statement(ids));
  auto frame = db::log_descriptions_frame();
  for (const auto& id : ids) {
    frame = db::and_log_info_filter(std::move(frame), id, "GR");
    frame = db::and_log_info_filter(std::move(frame), id, "SP");
  }
  run(conn, db::select_log_info_columns(db::make_query_distinct(std::move(frame))).render());
  run(conn, db::log_values_statement(log_ids));
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Raw Deflate, level 6, of each file's bytes.
double deflate_seconds(const std::vector<std::string>& files, std::size_t& compressed) {
  auto start = Clock::now();
  compressed = 0;
  std::string out;
  for (const auto& f : files) {
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) fail("deflateInit2");
    out.resize(deflateBound(&z, f.size()));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(f.data()));
    z.avail_in = static_cast<uInt>(f.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) fail("deflate");
    compressed += z.total_out;
    deflateEnd(&z);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

tvk_borehole::ExportAllRequest export_request() {
  tvk_borehole::ExportAllRequest request;
  request.mutable_credentials()->set_tvk_user("bench");
  for (const auto& id : borehole_ids()) {
    auto* item = request.add_requested_data();
    item->set_borehole_id(id);
    item->add_include_logs("GR");
    item->add_include_logs("SP");
  }
  return request;
}

double grpc_seconds(tvk_borehole::BoreholeService::Stub& stub, std::size_t& archive_bytes) {
  const auto request = export_request();
  auto start = Clock::now();
  grpc::ClientContext context;
  auto reader = stub.ExportAll(&context, request);
  tvk_borehole::ExportAllResponse item;
  archive_bytes = 0;
  std::size_t las = 0;
  while (reader->Read(&item)) {
    if (item.has_zip_chunk()) archive_bytes += item.zip_chunk().size();
    if (item.has_borehole()) las += static_cast<std::size_t>(item.borehole().las_exports_size());
  }
  auto status = reader->Finish();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!status.ok()) fail("ExportAll failed: " + status.error_message());
  if (las != 2 * kBoreholes) fail("unexpected LAS file count from ExportAll");
  return seconds;
}

double handler_seconds(const tvk::handlers::BoreholeServer& handler) {
  const auto request = export_request();
  tvk::dispatch::CollectedReplies<tvk_borehole::ExportAllResponse> sink;
  auto stream = sink.stream();
  tvk::dispatch::CallContext call;
  auto start = Clock::now();
  auto status = handler.export_all(call, request, stream);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!status.ok()) fail("the handler failed");
  return seconds;
}

// The file texts the archive holds, made by the datastore itself.
std::vector<std::string> file_texts(const tvk::datastore::Datastore& store) {
  tvk::datastore::Credentials credentials{"bench", {}, std::nullopt};
  auto boreholes = store.fetch_boreholes_by_ids(borehole_ids(), credentials);
  if (!boreholes) fail("fetch_boreholes_by_ids failed");
  auto csv = store.export_boreholes_csv(std::nullopt, *boreholes);
  if (!csv) fail("export_boreholes_csv failed");
  std::vector<tvk::datastore::BoreholeLasRequest> requests;
  for (const auto& b : *boreholes) requests.push_back({b, {"GR", "SP"}, false, false, false});
  auto las = store.export_boreholes_las(std::nullopt, std::move(requests), 0, credentials);
  if (!las) fail("export_boreholes_las failed");
  std::vector<std::string> texts;
  for (auto& c : *csv) {
    texts.push_back(std::move(c.basic_data_csv));
    if (c.layer_csv) texts.push_back(std::move(*c.layer_csv));
    if (c.directional_csv) texts.push_back(std::move(*c.directional_csv));
  }
  for (auto& f : las->files) texts.push_back(std::move(f.las));
  return texts;
}

// Resident memory of the process in kB: now, and the peak since the last reset.
long status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  }
  return 0;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  tvk::testing::init_grpc_once();
  auto& pg = tvk::testing::shared_pg_cluster();
  if (!pg.create_database("bench")) fail("cannot create the database");
  if (auto r = pg.execute("bench", read_file(TVK_SCHEMA_SQL)); !r) fail(r.error().message);
  if (auto r = pg.execute("bench", fixture()); !r) fail(r.error().message);

  auto state = tvk::db::create(pg.url("bench"), std::nullopt, std::nullopt, *tvk::parse_language_id("de"), false);
  if (!state) fail(state.error().message);
  auto store = std::make_shared<tvk::datastore::DbDatastore>(std::move(*state));
  auto handler = std::make_shared<tvk::handlers::BoreholeServer>(store);
  tvk::testing::TlsTestServer server(handler);
  auto stub = server.stub();

  PGconn* conn = PQconnectdb(pg.url("bench").c_str());
  if (PQstatus(conn) != CONNECTION_OK) fail(PQerrorMessage(conn));

  const auto files = file_texts(*store);
  std::size_t file_bytes = 0;
  for (const auto& f : files) file_bytes += f.size();

  // Warm up the caches, the connections and the channel.
  std::size_t archive_bytes = 0, compressed = 0;
  raw_statements_seconds(conn);
  grpc_seconds(*stub, archive_bytes);

  const long before_kb = status_kb("VmRSS:");
  reset_peak();
  grpc_seconds(*stub, archive_bytes);
  const long peak_kb = status_kb("VmHWM:");

  std::vector<double> raw, zip, direct, grpc;
  for (int i = 0; i < rounds; ++i) {
    raw.push_back(raw_statements_seconds(conn));
    zip.push_back(deflate_seconds(files, compressed));
    direct.push_back(handler_seconds(*handler));
    grpc.push_back(grpc_seconds(*stub, archive_bytes));
  }
  PQfinish(conn);
  const double r = median(raw), z = median(zip), h = median(direct), g = median(grpc);
  std::printf("boreholes: %d, files: %zu (%zu bytes), archive: %zu bytes, deflated file bytes: %zu, rounds: %d\n",
              kBoreholes, files.size(), file_bytes, archive_bytes, compressed, rounds);
  std::printf("statements through libpq:        median %8.1f ms\n", r * 1e3);
  std::printf("raw Deflate level 6 of the files: median %8.1f ms\n", z * 1e3);
  std::printf("reference (sum):                 median %8.1f ms\n", (r + z) * 1e3);
  std::printf("handler alone, replies in RAM:   median %8.1f ms\n", h * 1e3);
  std::printf("ExportAll through gRPC:          median %8.1f ms\n", g * 1e3);
  std::printf("ratio gRPC / reference:          %8.2f (goal: at most 1.30)\n", g / (r + z));
  std::printf("transport's share of the call:   %8.1f %%\n", (g - h) / g * 100);
  std::printf("peak memory during one call:     %8.1f MiB above %.1f MiB, archive %.1f MiB\n",
              static_cast<double>(peak_kb - before_kb) / 1024, static_cast<double>(before_kb) / 1024,
              static_cast<double>(archive_bytes) / (1 << 20));
  return 0;
}
