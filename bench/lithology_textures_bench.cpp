// GetLithologyTextures over TLS for 1,000 lithologies with 100 KiB texture files, for two
// clients: one that reads the first item, pauses 500 ms and reads the rest at full speed, and one
// that reads slowly throughout (an item each 5 ms). For each: when the first item arrives, how many
// files' worth the server has read by then (and after the pause), the whole call's time, and the
// peak memory the call added to the server, in files' worth. Each case runs in a server process of
// its own, so that the peaks are apart.
//
//   build/rel/bench/tvk_lithology_textures_bench
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench/bench_support.h"
#include "server/db_datastore/db_datastore.h"
#include "server/handlers/borehole_service_impl.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/tls_server.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kLithologies = 1'000;
constexpr std::size_t kTextureBytes = 100 * 1024;

using tvk::bench::fail;
using tvk::bench::read_file;

// Bytes this process has read from storage so far ("read_bytes" of /proc/self/io counts the
// page cache misses only, so the files' bytes are counted through rchar less the sockets').
long long read_chars() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

enum class Client { PausesThenReads, ReadsSlowly };

// The client runs in a process of its own (forked before gRPC or any thread starts), so that the
// server's memory and reads are measured alone. It reads the first item, tells the server, reads
// on as its kind does, tells the server again after 500 ms, and writes its figures to `out`.
struct ClientFigures {
  double first_ms = 0;
  double total_ms = 0;
  int items = 0;
  bool ok = false;
};

void run_client(Client kind, int port, int to_server, int out) {
  tvk::testing::init_grpc_once();
  auto stub = tvk_borehole::BoreholeService::NewStub(tvk::testing::tls_channel(port));
  ClientFigures f;
  const auto start = Clock::now();
  grpc::ClientContext context;
  auto reader = stub->GetLithologyTextures(&context, google::protobuf::Empty());
  tvk_borehole::ClassificationEntry item;
  if (reader->Read(&item)) {
    f.first_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    f.items = 1;
    char mark = 'f';
    (void)!::write(to_server, &mark, 1);  // the server notes its reads now
    const auto paused = Clock::now();
    if (kind == Client::PausesThenReads) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    bool told = kind == Client::PausesThenReads;
    if (told) (void)!::write(to_server, &mark, 1);  // and after the pause
    while (reader->Read(&item)) {
      ++f.items;
      if (kind == Client::ReadsSlowly) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!told && Clock::now() - paused >= std::chrono::milliseconds(500)) {
          told = true;
          (void)!::write(to_server, &mark, 1);
        }
      }
    }
  }
  f.ok = reader->Finish().ok();
  f.total_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  (void)!::write(out, &f, sizeof f);
  std::_Exit(0);
}

void run_case(Client kind) {
  tvk::testing::test_tls_identity();  // one certificate for both processes
  int port_pipe[2], mark_pipe[2], figures_pipe[2];
  if (::pipe(port_pipe) != 0 || ::pipe(mark_pipe) != 0 || ::pipe(figures_pipe) != 0) fail("pipe");
  const pid_t child = ::fork();
  if (child < 0) fail("fork");
  if (child == 0) {
    int port = 0;
    if (::read(port_pipe[0], &port, sizeof port) != sizeof port) std::_Exit(1);
    run_client(kind, port, mark_pipe[1], figures_pipe[1]);
  }
  // A client that ends early closes the pipes, and the reads below see it.
  ::close(port_pipe[0]);
  ::close(mark_pipe[1]);
  ::close(figures_pipe[1]);
  tvk::testing::init_grpc_once();
  auto& pg = tvk::testing::shared_pg_cluster();
  tvk::bench::make_schema_database(pg, "bench");
  auto fill = pg.execute("bench",
                         "INSERT INTO lithologies (key, texture, color) SELECT 'L' || lpad(i::text, 4, '0'), "
                         "'t' || i || '.txt', '#abcdef' FROM generate_series(1, " +
                             std::to_string(kLithologies) + ") AS i;");
  if (!fill) fail(fill.error().message);

  char pattern[] = "/tmp/tvk-texture-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) fail("mkdtemp");
  const std::string dir = pattern;
  const std::string texture(kTextureBytes, 'x');
  for (int i = 1; i <= kLithologies; ++i) std::ofstream(dir + "/t" + std::to_string(i) + ".txt") << texture;

  auto state = tvk::db::create(pg.url("bench"), std::nullopt, dir, *tvk::parse_language_id("de"), false);
  if (!state) fail(state.error().message);
  tvk::runtime::MemoryBudget build_budget(tvk::bench::server_build_limit());
  auto handler = std::make_shared<tvk::handlers::BoreholeServiceImpl>(
      std::make_shared<tvk::datastore::DbDatastore>(std::move(*state), build_budget), build_budget);
  tvk::testing::TlsTestServer server(handler);
  auto stub = server.stub();
  {  // warm up the channel and the pool
    grpc::ClientContext context;
    tvk_borehole::ListSupportedLanguagesResponse reply;
    (void)stub->ListSupportedLanguages(&context, google::protobuf::Empty(), &reply);
  }

  const long rss_before = peak_rss_kib();
  const long long chars_before = read_chars();
  const int port = server.port();
  if (::write(port_pipe[1], &port, sizeof port) != sizeof port) fail("write");
  char mark;
  if (::read(mark_pipe[0], &mark, 1) != 1) fail("the client got no first item");
  const long long at_first = read_chars() - chars_before;
  if (::read(mark_pipe[0], &mark, 1) != 1) fail("the client stopped");
  const long long after_pause = read_chars() - chars_before;
  ClientFigures f;
  if (::read(figures_pipe[0], &f, sizeof f) != sizeof f) fail("no figures from the client");
  ::waitpid(child, nullptr, 0);
  if (!f.ok || f.items != kLithologies) fail("GetLithologyTextures failed");
  const long long total = read_chars() - chars_before;
  const long rss_added = peak_rss_kib() - rss_before;

  const double file_kib = kTextureBytes / 1024.0;
  std::printf("%s\n", kind == Client::PausesThenReads
                          ? "client pauses 500 ms after the first item, then reads at full speed"
                          : "client reads an item each 5 ms");
  std::printf("  first item after:                 %8.1f ms (whole call %.1f ms)\n", f.first_ms, f.total_ms);
  std::printf("  server's reads at the first item: %5.0f files' worth of %d\n", at_first / 1024.0 / file_kib,
              kLithologies);
  std::printf("  500 ms later:                     %5.0f files' worth\n", after_pause / 1024.0 / file_kib);
  std::printf("  at the end:                       %5.0f files' worth\n", total / 1024.0 / file_kib);
  std::printf("  server's peak memory added:       %5.0f files' worth (goal: below 200)\n", rss_added / file_kib);
  std::fflush(stdout);
  std::filesystem::remove_all(dir);
}

int main() {
  std::printf("lithologies: %d, texture files of %zu KiB; client and server in processes of their own\n", kLithologies,
              kTextureBytes / 1024);
  std::fflush(stdout);
  for (Client kind : {Client::PausesThenReads, Client::ReadsSlowly}) {
    const pid_t server = ::fork();
    if (server < 0) fail("fork");
    if (server == 0) {
      run_case(kind);
      std::exit(0);
    }
    int status = 0;
    ::waitpid(server, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
  }
  return 0;
}
