#pragma once
// What the benchmarks over a test cluster share: files, failures, medians, a statement sent
// through libpq with the binary parameters the server would bind, the borehole database and its
// LAS texts, the server's handlers served in this process with the program's memory budget, and h2load runs whose
// every request is checked.

#include <libpq-fe.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/testing/read_file.h"
#include "database/bind_value.h"
#include "database/sql_writer.h"
#include "database/statements.h"
#include "helpers/runtime/memory_budget.h"
#include "server/db_datastore/db_datastore.h"
#include "server/dispatch/stream_memory.h"
#include "server/handlers/borehole_service_impl.h"
#include "server/startup/reply_memory_limit.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/tls_server.h"

namespace tvk::bench {

using tvk::testing::read_file;

[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One row of a figure table: the median of the runs and their spread.
inline void print_row(const std::string& figure, const std::vector<double>& runs, const char* unit) {
  const auto [lo, hi] = std::minmax_element(runs.begin(), runs.end());
  std::printf("| %-52s | %10.3f | %10.3f – %-10.3f | %-8s | %2zu |\n", figure.c_str(), median(runs), *lo, *hi, unit,
              runs.size());
}

// Sends the statement with binary parameters and binary results, prepared once per connection and
// text under a name of its own and executed by that name, as the datastore's connections do (a
// statement run often gets the plan the server caches); the caller clears the result.
inline PGresult* exec_binary(PGconn* conn, const db::SqlWriter& statement);

// The statements that the server sends for the LAS sources of `ids`, in one read-only snapshot:
// the heads, then the texts of the database rows, here in one statement where the server sends
// one per few MiB of texts. The texts' result (the text in column 2) is the caller's to clear.
inline PGresult* las_source_texts(PGconn* conn, const std::vector<std::string>& ids) {
  PQclear(PQexec(conn, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"));
  PGresult* heads = exec_binary(conn, db::log_source_heads_statement(ids, "LAS_EXTERNAL"));
  std::vector<std::string> tids;
  for (int row = 0; row < PQntuples(heads); ++row) {
    if (std::string_view(PQgetvalue(heads, row, 1), PQgetlength(heads, row, 1)) == "LAS_INTERNAL")
      tids.emplace_back(PQgetvalue(heads, row, 2), PQgetlength(heads, row, 2));
  }
  PQclear(heads);
  PGresult* texts = exec_binary(conn, db::log_source_texts_statement(tids, "LAS_INTERNAL"));
  PQclear(PQexec(conn, "COMMIT"));
  return texts;
}

inline PGresult* exec_binary(PGconn* conn, const db::SqlWriter& statement) {
  auto sql = statement.finish();
  if (!sql) fail(sql.error().message);
  std::vector<Oid> types;
  std::vector<const char*> values;
  std::vector<int> lengths, formats;
  for (const auto& p : sql->params) {
    types.push_back(db::type_oid(p.type));
    values.push_back(p.bytes ? p.bytes->data() : nullptr);
    lengths.push_back(p.bytes ? static_cast<int>(p.bytes->size()) : 0);
    formats.push_back(1);
  }
  static std::map<std::pair<PGconn*, std::string>, std::string> prepared;
  auto [at, added] = prepared.try_emplace({conn, sql->sql}, "bench_" + std::to_string(prepared.size()));
  if (added) {
    PGresult* p = PQprepare(conn, at->second.c_str(), sql->sql.c_str(), static_cast<int>(types.size()), types.data());
    if (PQresultStatus(p) != PGRES_COMMAND_OK) fail(PQresultErrorMessage(p));
    PQclear(p);
  }
  PGresult* r = PQexecPrepared(conn, at->second.c_str(), static_cast<int>(types.size()), values.data(), lengths.data(),
                               formats.data(), 1);
  if (PQresultStatus(r) != PGRES_TUPLES_OK) fail(PQresultErrorMessage(r));
  return r;
}

// The database `name` on the cluster with the schema.
inline void make_schema_database(const testing::PgCluster& pg, const std::string& name) {
  if (!pg.create_database(name)) fail("cannot create the database");
  if (auto r = pg.execute(name, read_file(TVK_SCHEMA_SQL)); !r) fail(r.error().message);
}

// The database `name` on the cluster with the schema and `count` boreholes (boreholes.sql).
inline void make_borehole_database(const testing::PgCluster& pg, const std::string& name, int count) {
  make_schema_database(pg, name);
  auto fill =
      pg.execute(name, "SET bench.boreholes = " + std::to_string(count) + ";" + read_file(TVK_BENCH_BOREHOLES_SQL));
  if (!fill) fail(fill.error().message);
}

// Ten layers for each borehole of the database `name` (layers.sql).
inline void add_layers(const testing::PgCluster& pg, const std::string& name) {
  if (auto r = pg.execute(name, read_file(TVK_BENCH_LAYERS_SQL)); !r) fail(r.error().message);
}

// The text as a LAS_INTERNAL log of every borehole of the database `name` whose id lies from
// `first` to `last`, in one statement with the text bound once as binary.
inline void store_las_texts(const testing::PgCluster& pg, const std::string& name, const std::string& text,
                            const std::string& first, const std::string& last) {
  PGconn* conn = PQconnectdb(pg.url(name).c_str());
  if (PQstatus(conn) != CONNECTION_OK) fail(PQerrorMessage(conn));
  const char* values[] = {text.data(), first.c_str(), last.c_str()};
  const int lengths[] = {static_cast<int>(text.size()), 0, 0};
  const int formats[] = {1, 0, 0};
  PGresult* r = PQexecParams(conn,
                             "INSERT INTO borehole_logs (borehole_id, log_format, log) "
                             "SELECT id, 'LAS_INTERNAL', $1::bytea FROM boreholes WHERE id BETWEEN $2 AND $3",
                             3, nullptr, values, lengths, formats, 0);
  if (PQresultStatus(r) != PGRES_COMMAND_OK) fail(PQresultErrorMessage(r));
  PQclear(r);
  PQfinish(conn);
}

// What the server program builds its answers in: up to the reset threshold of its reply memory
// bound, TVK_REPLY_MEMORY_LIMIT as the program reads it, else the program's default.
inline std::size_t server_build_limit() {
  const char* value = std::getenv(startup::kReplyMemoryLimitVariable);
  auto limit = startup::reply_memory_limit(value ? std::optional<std::string>(value) : std::nullopt);
  if (!limit) fail(limit.error());
  return dispatch::reset_threshold(*limit);
}

// The server's handlers over a database, served over TLS in this process, their answers weighed
// against a budget as the server program's are.
struct DbServer {
  explicit DbServer(const std::string& url)
      : build_budget(server_build_limit()),
        state(make_state(url)),
        datastore(std::make_shared<datastore::DbDatastore>(state, build_budget)),
        handler(std::make_shared<handlers::BoreholeServiceImpl>(datastore, build_budget)),
        server(handler) {}
  static std::shared_ptr<const db::DatastoreSettings> make_state(const std::string& url) {
    auto state = db::create(url, std::nullopt, std::nullopt, *parse_language_id("de"), false);
    if (!state) fail(state.error().message);
    return std::move(*state);
  }

  // Runs `work` with the libpq handle of a connection of the server's own pool: calls made one
  // after another all use one, so a raw statement run here meets the very database process that
  // serves the calls. Two processes of one database server can differ by a third in speed on
  // this machine, for the same statement; across two of them that would decide a ratio.
  template <class Work>
  auto on_server_connection(Work work) const {
    auto pooled = state->pool->get_pooled_connection();
    if (!pooled) fail(pooled.error().message);
    auto ran = pooled->run_exclusive([&](db::DbConnection& c) { return work(c.native()); });
    if (!ran) fail(ran.error().message);
    return std::move(*ran);
  }

  runtime::MemoryBudget build_budget;  // outlives the handlers
  std::shared_ptr<const db::DatastoreSettings> state;
  std::shared_ptr<datastore::DbDatastore> datastore;
  std::shared_ptr<handlers::BoreholeServiceImpl> handler;
  testing::TlsTestServer server;
};

// h2load's counts of one run.
struct H2load {
  double requests_per_second = 0;
  long done = 0;
};

// gRPC calls of `method` by h2load on 127.0.0.1:`port`, each with the framed request in the file
// `body`; `args` give -n, -c, -m. Every request must have ended with HTTP 200 (h2load sees no
// grpc-status: callers check that with a gRPC client).
inline H2load run_h2load(const std::vector<std::string>& args, const std::string& body, int port,
                         const std::string& method) {
  std::vector<std::string> argv{"h2load", "-d", body, "-H", "content-type: application/grpc", "-H", "te: trailers"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back("https://127.0.0.1:" + std::to_string(port) + "/tvk_borehole.BoreholeService/" + method);
  const std::string log = body + ".h2load";
  const int rc = testing::run_program(argv, log);
  const std::string out = read_file(log);
  std::remove(log.c_str());
  if (rc != 0) fail("h2load failed: " + out);
  long total = -1, started = 0, done = 0, succeeded = 0, failed = 0, errored = 0, timeout = 0, s2 = -1, s3 = 0, s4 = 0,
       s5 = 0;
  H2load r;
  const auto finished = out.find("finished in "), requests = out.find("requests: "), codes = out.find("status codes: ");
  if (finished == std::string::npos || requests == std::string::npos || codes == std::string::npos ||
      std::sscanf(out.c_str() + out.find(", ", finished), ", %lf req/s", &r.requests_per_second) != 1 ||
      std::sscanf(out.c_str() + requests,
                  "requests: %ld total, %ld started, %ld done, %ld succeeded, %ld failed, %ld errored, %ld timeout",
                  &total, &started, &done, &succeeded, &failed, &errored, &timeout) != 7 ||
      std::sscanf(out.c_str() + codes, "status codes: %ld 2xx, %ld 3xx, %ld 4xx, %ld 5xx", &s2, &s3, &s4, &s5) != 4)
    fail("unreadable h2load output: " + out);
  if (done != total || succeeded != total || s2 != total || failed + errored + timeout + s3 + s4 + s5 != 0)
    fail("h2load: not every request ended with HTTP 200: " + out);
  r.done = done;
  return r;
}

}  // namespace tvk::bench
