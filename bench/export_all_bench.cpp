// ExportAll of 1,000 boreholes (layers, a survey and two logs each) through a gRPC client over
// TLS, against the same statements run directly with libpq plus bare zlib Deflate (level 6, raw,
// one stream reset per file as the archive writer does) and the CRC-32 of the same file bytes, in
// one run. Prints the medians, their ratio, the transport's share (the call less the handler alone,
// its replies dropped) and the memory of one call: the heap in use at its peak and while the
// archive is sent, and the resident set's peak, each above what the process held before.
//
//   build/rel/bench/tvk_export_all_bench [rounds]
#include <libpq-fe.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "database/conditions.h"
#include "database/select_frame.h"
#include "database/statements.h"
#include "database/translation_lookup.h"
#include "helpers/runtime/process_memory.h"
#include "server/datastore_api/testing/las_file_list.h"
#include "server/db_datastore/db_datastore.h"
#include "server/handlers/borehole_service_impl.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/tls_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using tvk::bench::fail;
using tvk::bench::median;
constexpr int kBoreholes = 1'000;
constexpr int kValues = 200;  // per log

// Five layers with two lithology shares each, a survey of three records and two logs of
// kValues values in the log tables, per borehole.
std::string fixture() {
  const std::string n = std::to_string(kBoreholes);
  return "INSERT INTO boreholes (id, northing, easting, elevation, srs, total_length) "
         "SELECT 'BH-' || i, 1200000 + i * 0.5, 2600000 + i * 0.25, 400 + i % 97, 'EPSG:2056', 50 "
         "FROM generate_series(1, " +
         n +
         ") AS i;"
         "INSERT INTO borehole_translations (id, lang_id, long_name, short_name) "
         "SELECT 'BH-' || i, 'de', 'Bohrung ' || i, 'B' || i FROM generate_series(1, " +
         n +
         ") AS i;"
         "INSERT INTO stratigraphy (key) VALUES ('Q'), ('OSM');"
         "INSERT INTO stratigraphy_translations (key, lang_id, long_name) VALUES ('Q', 'de', 'Quartär'), "
         "('OSM', 'de', 'Obere Süsswassermolasse');"
         "INSERT INTO lithologies (key) VALUES ('sand'), ('clay');"
         "INSERT INTO lithology_translations (key, lang_id, long_name) VALUES ('sand', 'de', 'Sand'), "
         "('clay', 'de', 'Ton');"
         "INSERT INTO layers (layer_id, borehole_id, depth_from, depth_to, stratigraphy) "
         "SELECT 'BH-' || i || '-' || j, 'BH-' || i, j * 10, j * 10 + 10, CASE WHEN j < 2 THEN 'Q' ELSE 'OSM' END "
         "FROM generate_series(1, " +
         n +
         ") AS i, generate_series(0, 4) AS j;"
         "INSERT INTO layer_lithologies (litho_rank, layer_id, key, percentage) "
         "SELECT 1, layer_id, 'sand', 60 FROM layers UNION ALL SELECT 2, layer_id, 'clay', 40 FROM layers;"
         "INSERT INTO directional_data (borehole_id, depth_from, depth_to, azimuth, inclination) "
         "SELECT 'BH-' || i, j * 10, j * 10 + 10, 45 * j, 2.5 * j FROM generate_series(1, " +
         n +
         ") AS i, generate_series(0, 2) AS j;"
         "INSERT INTO borehole_logs (borehole_id, log_format, log) "
         "SELECT 'BH-' || i, 'IN_DATABASE', ''::bytea FROM generate_series(1, " +
         n +
         ") AS i;"
         "INSERT INTO borehole_log_info (log_id, borehole_id, name, description, unit) "
         "SELECT 'BH-' || i || '-' || l, 'BH-' || i, l, 'log ' || l, 'API' FROM generate_series(1, " +
         n +
         ") AS i, unnest(ARRAY['GR', 'SP']) AS l;"
         "INSERT INTO borehole_log_value (value_id, depth, value, log_id) "
         "SELECT log_id || '-' || lpad(k::text, 4, '0'), k * 0.25, sin(k) * 100, log_id "
         "FROM borehole_log_info, generate_series(0, " +
         std::to_string(kValues - 1) +
         ") AS k;"
         "ANALYZE;";
}

std::vector<std::string> borehole_ids() {
  std::vector<std::string> ids;
  for (int i = 1; i <= kBoreholes; ++i) ids.push_back("BH-" + std::to_string(i));
  return ids;
}

// Runs one statement with its binary parameters and reads every value once.
std::size_t run(PGconn* conn, const tvk::db::SqlWriter& statement) {
  PGresult* r = tvk::bench::exec_binary(conn, statement);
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
  run(conn,
      db::make_query_distinct(db::and_used_stratigraphies_filter(db::box_stratigraphy_query(languages, direction), ids))
          .render());
  run(conn, db::layers_statement(db::layers_of_boreholes_condition(ids)));
  run(conn, db::layer_lithologies_statement(layer_ids));
  run(conn, db::directional_data_statement(ids));
  run(conn, db::las_export_boreholes_statement(ids));
  run(conn, db::box_borehole_query(languages, ids, direction).render());
  PQclear(tvk::bench::las_source_texts(conn, ids));
  std::vector<db::RequestedLog> logs;
  for (const auto& id : ids) {
    logs.push_back({id, "GR"});
    logs.push_back({id, "SP"});
  }
  auto frame = db::and_log_info_filter(db::log_descriptions_frame(), logs);
  if (!frame) std::abort();
  run(conn, db::select_log_info_columns(db::make_query_distinct(std::move(*frame))).render());
  run(conn, db::log_values_statement(log_ids));
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Raw Deflate, level 6, and the CRC-32 of each file's bytes: the work no ZIP writer can leave
// out. One stream, reset for every file, as the archive writer keeps it.
double deflate_seconds(const std::vector<std::string>& files, std::size_t& compressed) {
  auto start = Clock::now();
  compressed = 0;
  std::string out;
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) fail("deflateInit2");
  for (const auto& f : files) {
    if (deflateReset(&z) != Z_OK) fail("deflateReset");
    out.resize(deflateBound(&z, f.size()));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(f.data()));
    z.avail_in = static_cast<uInt>(f.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) fail("deflate");
    compressed += z.total_out;
    (void)crc32_z(0, reinterpret_cast<const Bytef*>(f.data()), f.size());
  }
  deflateEnd(&z);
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

// One ExportAll through gRPC; `on_piece` is called as each piece of the archive arrives.
template <class OnPiece = void (*)()>
double grpc_seconds(
    tvk_borehole::BoreholeService::Stub& stub, std::size_t& archive_bytes, OnPiece on_piece = [] {}) {
  const auto request = export_request();
  auto start = Clock::now();
  grpc::ClientContext context;
  auto reader = stub.ExportAll(&context, request);
  tvk_borehole::ExportAllResponse item;
  archive_bytes = 0;
  std::size_t las = 0;
  while (reader->Read(&item)) {
    if (item.has_zip_chunk()) {
      on_piece();
      archive_bytes += item.zip_chunk().size();
    }
    if (item.has_borehole()) las += static_cast<std::size_t>(item.borehole().las_exports_size());
  }
  auto status = reader->Finish();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!status.ok()) fail("ExportAll failed: " + status.error_message());
  // One file per requested table log: a log whose values fail the spacing check is left out.
  if (las != 2 * kBoreholes) {
    fail("ExportAll gave " + std::to_string(las) + " LAS files, not " + std::to_string(2 * kBoreholes));
  }
  return seconds;
}

// Drops every item, as a transport would once it has sent it; calls `on_piece` at each piece.
template <class OnPiece>
class DroppedReplies final : public tvk::dispatch::ReplySink {
 public:
  explicit DroppedReplies(OnPiece on_piece) : on_piece_(std::move(on_piece)) {}
  bool write(const google::protobuf::Message& item) override {
    if (static_cast<const tvk_borehole::ExportAllResponse&>(item).has_zip_chunk()) on_piece_();
    return true;
  }
  tvk::dispatch::ReplyCompletion defer_completion() override { return {}; }

 private:
  OnPiece on_piece_;
};

// The handler called directly, without the transport.
template <class OnPiece = void (*)()>
double handler_seconds(
    const tvk::handlers::BoreholeServiceImpl& handler, OnPiece on_piece = [] {}) {
  const auto request = export_request();
  DroppedReplies<OnPiece> sink(std::move(on_piece));
  tvk::dispatch::ReplyStream<tvk_borehole::ExportAllResponse> stream(sink);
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
  tvk::datastore::testing::LasFileList las;
  if (!store.export_boreholes_las(std::nullopt, std::move(requests), 0, credentials, las)) {
    fail("export_boreholes_las failed");
  }
  std::vector<std::string> texts;
  for (auto& c : *csv) {
    texts.push_back(std::move(c.basic_data_csv));
    if (c.layer_csv) texts.push_back(std::move(*c.layer_csv));
    if (c.directional_csv) texts.push_back(std::move(*c.directional_csv));
  }
  for (auto& f : las.files) texts.push_back(std::move(f.las));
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

// Bytes the allocator has handed out and not got back: unlike the resident set,
// it does not hide a call's memory in what earlier calls freed and the allocator kept.
std::size_t heap_in_use() { return tvk::runtime::allocated_bytes(); }

// Samples heap_in_use on a thread of its own and at every piece: the peak of the whole call, and
// the peak from the first piece on (the archive is finished then, only sending is left).
class HeapSampler {
 public:
  HeapSampler()
      : thread_([this] {
          while (!stop_.load()) {
            record(heap_in_use());
            std::this_thread::sleep_for(std::chrono::microseconds(200));
          }
        }) {}
  ~HeapSampler() { finish(); }
  void at_piece() {
    sending_ = true;
    record(heap_in_use());
  }
  void finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::size_t peak() const { return peak_; }
  std::size_t sending_peak() const { return sending_peak_; }

 private:
  static void raise(std::atomic<std::size_t>& peak, std::size_t now) {
    std::size_t seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
  }
  void record(std::size_t now) {
    raise(peak_, now);
    if (sending_.load()) raise(sending_peak_, now);
  }

  std::atomic<bool> stop_{false}, sending_{false};
  std::atomic<std::size_t> peak_{0}, sending_peak_{0};
  std::thread thread_;
};

// The heap of one call above what was in use before it: its peak, and its peak while sending.
struct HeapOfCall {
  std::size_t before = 0, peak = 0, sending = 0;
};

template <class Call>
HeapOfCall heap_of_call(Call call) {
  HeapOfCall out;
  out.before = heap_in_use();
  HeapSampler heap;
  call(heap);
  heap.finish();
  out.peak = heap.peak() - out.before;
  out.sending = heap.sending_peak() - out.before;
  return out;
}

double mib(double bytes) { return bytes / (1 << 20); }

void print_heap(const char* what, const HeapOfCall& heap) {
  std::printf("heap in use, %-21s peak %6.1f MiB, while sending %6.1f MiB (above %.1f MiB)\n", what,
              mib(static_cast<double>(heap.peak)), mib(static_cast<double>(heap.sending)),
              mib(static_cast<double>(heap.before)));
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  tvk::testing::init_grpc_once();
  auto& pg = tvk::testing::shared_pg_cluster();
  tvk::bench::make_schema_database(pg, "bench");
  if (auto r = pg.execute("bench", fixture()); !r) fail(r.error().message);

  tvk::bench::DbServer db_server(pg.url("bench"));
  const auto& store = db_server.datastore;
  const auto& handler = db_server.handler;
  auto stub = db_server.server.stub();

  PGconn* conn = PQconnectdb(pg.url("bench").c_str());
  if (PQstatus(conn) != CONNECTION_OK) fail(PQerrorMessage(conn));

  const auto files = file_texts(*store);
  std::size_t file_bytes = 0;
  for (const auto& f : files) file_bytes += f.size();

  // Warm up the caches, the connections and the channel.
  std::size_t archive_bytes = 0, compressed = 0;
  raw_statements_seconds(conn);
  grpc_seconds(*stub, archive_bytes);
  handler_seconds(*handler);

  // Memory of one call: the handler alone, then through the transport and the client (both in
  // this process), whose buffers count there too.
  const auto handler_heap =
      heap_of_call([&](HeapSampler& heap) { handler_seconds(*handler, [&] { heap.at_piece(); }); });
  const long before_kb = status_kb("VmRSS:");
  reset_peak();
  const auto grpc_heap =
      heap_of_call([&](HeapSampler& heap) { grpc_seconds(*stub, archive_bytes, [&] { heap.at_piece(); }); });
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
  std::printf("raw Deflate 6 + CRC-32 of files: median %8.1f ms\n", z * 1e3);
  std::printf("reference (sum):                 median %8.1f ms\n", (r + z) * 1e3);
  std::printf("handler alone, replies dropped: median %8.1f ms\n", h * 1e3);
  std::printf("ExportAll through gRPC:          median %8.1f ms\n", g * 1e3);
  std::printf("ratio gRPC / reference:          %8.2f (goal: at most 1.30)\n", g / (r + z));
  std::printf("transport's share of the call:   %8.1f %%\n", (g - h) / g * 100);
  std::printf("archive:                         %8.1f MiB\n", mib(static_cast<double>(archive_bytes)));
  print_heap("the handler alone:", handler_heap);
  print_heap("through gRPC:", grpc_heap);
  std::printf("resident set, through gRPC:      peak %6.1f MiB (above %.1f MiB)\n",
              static_cast<double>(peak_kb - before_kb) / 1024, static_cast<double>(before_kb) / 1024);
  return 0;
}
