/*
 * Checks a live cluster with a plain query, and then the watchdog's work after a sudden death. For
 * the second part a forked child starts a cluster of its own, sends its URL and directory through
 * a pipe and is killed, after which the parent watches the directory disappear.
 */
#include "tests/support/pg_cluster.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

namespace tvk::testing {
namespace {

TEST(PgCluster, AnswersAQueryThroughLibpq) {
  auto& cluster = shared_pg_cluster();
  PGconn* conn = PQconnectdb(cluster.url().c_str());
  ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
  PGresult* res = PQexec(conn, "SELECT 40 + 2, current_setting('server_encoding')");
  ASSERT_EQ(PQresultStatus(res), PGRES_TUPLES_OK);
  EXPECT_STREQ(PQgetvalue(res, 0, 0), "42");
  EXPECT_STREQ(PQgetvalue(res, 0, 1), "UTF8");
  PQclear(res);
  PQfinish(conn);
}

// A process that starts a cluster, reports its URL and directory on `out`, and waits to be killed.
[[noreturn]] void start_cluster_and_wait(int out) {
  auto cluster = PgCluster::start();
  // A failed start sends an empty line, so the parent stops reading at once and finds no
  // directory.
  const std::string line = cluster ? (*cluster)->url() + " " + (*cluster)->directory() + "\n" : "\n";
  [[maybe_unused]] const auto written = ::write(out, line.data(), line.size());
  for (;;) ::pause();
}

TEST(PgCluster, IsStoppedAndRemovedWhenItsProcessIsKilled) {
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    start_cluster_and_wait(report[1]);
  }
  ::close(report[1]);
  std::string line;
  // Reads byte by byte up to the newline, waiting at most 15 seconds for each byte.
  for (char c = 0; line.find('\n') == std::string::npos;) {
    pollfd readable{report[0], POLLIN, 0};
    if (::poll(&readable, 1, 15'000) != 1 || ::read(report[0], &c, 1) != 1) break;
    line += c;
  }
  ::close(report[0]);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  std::istringstream fields(line);
  std::string url, directory;
  fields >> url >> directory;
  ASSERT_FALSE(directory.empty()) << "the child started no cluster";

  // SIGKILL lets no destructor run, so the cleanup is left to the watchdog, which gets ten
  // seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::filesystem::exists(directory) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(std::filesystem::exists(directory));
  EXPECT_EQ(PQping(url.c_str()), PQPING_NO_RESPONSE);
}

}  // namespace
}  // namespace tvk::testing
