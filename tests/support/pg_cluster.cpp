/*
 * Runs PostgreSQL's own command line programs to create, start, stop and remove a temporary
 * cluster, and talks to it through libpq. start() makes the directory, runs initdb, tries free
 * ports until the server comes up, and then spawns a watchdog shell. The members for directory,
 * port, running state and watchdog pipe record how far this got, and the destructor undoes just
 * that much. The watchdog must be dismissed before its pipe is closed, or it would stop the
 * cluster itself.
 */
#include "tests/support/pg_cluster.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace tvk::testing {
namespace {

// PostgreSQL's server programs, as scripts/pg-bindir found them when the build was configured.
const char* const kPgBin = TVK_PG_BINDIR;

bool is_root() { return geteuid() == 0; }

// PostgreSQL refuses to run as root, so root goes through runuser. The "--" ends runuser's own
// options, which leaves a later "-D" to the PostgreSQL program.
std::vector<std::string> as_postgres(std::vector<std::string> argv) {
  if (!is_root()) return argv;
  std::vector<std::string> out{"runuser", "-u", "postgres", "--"};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

}  // namespace

int free_tcp_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose, and getsockname tells which port it was. The socket is closed
  // before returning, so another process may take the port in the meantime. A failure gives 0.
  addr.sin_port = 0;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

// Spawned, not forked: a fork runs the libraries' fork handlers, and those of a library already
// torn down at exit (the cluster is stopped from an exit handler) crash the child, which then
// never stops the cluster.
int run_program(const std::vector<std::string>& argv, const std::string& log_path) {
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Standard output is opened first and then copied to standard error, so both append to one log.
  // The other order would copy the old output.
  if (!log_path.empty()) {
    ::posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp returns the error number itself, so any value other than 0 is a failure.
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A program ended by a signal has no exit status and is reported as -1, like one that did not
  // start.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Result<std::unique_ptr<PgCluster>> PgCluster::start() {
  // mkdtemp writes the final name into this array, so it cannot be a string literal.
  char tmpl[] = "/tmp/tvk-pgtest.XXXXXX";
  if (!::mkdtemp(tmpl)) return unexpected(Error::make("mkdtemp failed"));
  std::unique_ptr<PgCluster> cluster(new PgCluster());
  // From here on an early return destroys the object, and its destructor removes the directory.
  cluster->dir_ = tmpl;
  // mkdtemp makes the directory accessible to its owner only, so it is handed to the user the
  // server will run as.
  if (is_root()) {
    passwd* pw = ::getpwnam("postgres");
    if (!pw) return unexpected(Error::make("no user \"postgres\" (is the postgresql package installed?)"));
    if (::chown(tmpl, pw->pw_uid, pw->pw_gid) != 0)
      return unexpected(Error::make("chown of the test cluster directory failed"));
  }
  const std::string dir = cluster->dir_;
  const std::string log = dir + "/setup.log";
  int rc = run_program(as_postgres({std::string(kPgBin) + "/initdb", "-D", dir + "/db", "-U", "postgres",
                                    "--auth=trust", "-E", "UTF8", "--locale=C.UTF-8", "--no-sync"}),
                       log);
  if (rc != 0) return unexpected(Error::make("initdb failed (see " + log + ")"));

  // The port can be lost between free_tcp_port() and the server's bind, so a failed start is tried
  // again with a new port, five times at most.
  for (int attempt = 0; attempt < 5; ++attempt) {
    cluster->port_ = free_tcp_port();
    if (cluster->pg_ctl_start()) {
      if (auto watched = cluster->start_watchdog(); !watched) return unexpected(watched.error());
      return cluster;
    }
  }
  return unexpected(Error::make("pg_ctl start failed (see " + dir + "/server.log)"));
}

// pg_stat_statements lets a test count the statements a server ran.
Result<void> PgCluster::pg_ctl_start() {
  const std::string opts = "-c listen_addresses=127.0.0.1 -c port=" + std::to_string(port_) +
                           " -c unix_socket_directories=" + dir_ +
                           " -c fsync=off -c max_connections=200 -c shared_preload_libraries=pg_stat_statements";
  const int rc = run_program(as_postgres({std::string(kPgBin) + "/pg_ctl", "-D", dir_ + "/db", "-l",
                                          dir_ + "/server.log", "-w", "-t", "30", "-o", opts, "start"}),
                             dir_ + "/setup.log");
  if (rc != 0) return unexpected(Error::make("pg_ctl start failed (see " + dir_ + "/server.log)"));
  // Set only after a successful start, as the destructor stops the server on the strength of it.
  running_ = true;
  return {};
}

// The watchdog is a shell reading the pipe whose write end only this process holds: a line on it
// dismisses the watchdog, EOF means the process is gone, and the cluster is stopped and removed.
// It runs in a session of its own, so a signal to the test's process group does not take it along.
Result<void> PgCluster::start_watchdog() {
  int fds[2];
  // Close-on-exec keeps the write end out of programs spawned later. A copy held there would keep
  // the pipe open, and the watchdog would see no EOF when this process dies.
  if (::pipe2(fds, O_CLOEXEC) != 0) return unexpected(Error::make("pipe for the cluster's watchdog failed"));
  // The name after the script becomes $0 and the directory $1. After the shift, "$@" is the stop
  // command appended below.
  std::vector<std::string> argv{"/bin/sh", "-c",
                                "d=$1; shift; if read -r _; then exit 0; fi; \"$@\" >/dev/null 2>&1; rm -rf \"$d\"",
                                "tvk-pg-watchdog", dir_};
  for (auto& a : as_postgres({std::string(kPgBin) + "/pg_ctl", "-D", dir_ + "/db", "-m", "immediate", "-w", "stop"}))
    argv.push_back(std::move(a));
  // The pointers are taken after the last push_back, since a growing vector may move its strings.
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  const int spawned = ::posix_spawn(&watchdog_pid_, args[0], &actions, &attributes, args.data(), environ);
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(fds[0]);
  if (spawned != 0) {
    ::close(fds[1]);
    watchdog_pid_ = 0;
    return unexpected(Error::make("the cluster's watchdog could not be started"));
  }
  // Stored only on success, so dismiss_watchdog() has nothing to do when no watchdog runs.
  watchdog_pipe_ = fds[1];
  return {};
}

void PgCluster::dismiss_watchdog() {
  if (watchdog_pipe_ < 0) return;
  // The line must be written before the pipe is closed, because EOF alone is the signal to stop
  // and remove the cluster.
  [[maybe_unused]] const auto written = ::write(watchdog_pipe_, "\n", 1);
  ::close(watchdog_pipe_);
  watchdog_pipe_ = -1;
  while (::waitpid(watchdog_pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

Result<void> PgCluster::stop() {
  const int rc = run_program(
      as_postgres({std::string(kPgBin) + "/pg_ctl", "-D", dir_ + "/db", "-m", "fast", "-w", "-t", "30", "stop"}),
      dir_ + "/setup.log");
  if (rc != 0) return unexpected(Error::make("pg_ctl stop failed (see " + dir_ + "/setup.log)"));
  // The destructor then makes no second attempt to stop the server. The port and the watchdog stay
  // as they are for start_again().
  running_ = false;
  return {};
}

Result<void> PgCluster::start_again() { return pg_ctl_start(); }

PgCluster::~PgCluster() {
  // The watchdog goes first, so that it does not work on the same cluster while it is being
  // removed here.
  dismiss_watchdog();
  if (running_) {
    run_program(as_postgres({std::string(kPgBin) + "/pg_ctl", "-D", dir_ + "/db", "-m", "immediate", "-w", "stop"}),
                dir_ + "/setup.log");
  }
  std::error_code ec;
  // The error code overload reports a failure without throwing, as a destructor must not throw.
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

std::string PgCluster::url(const std::string& database) const {
  return "postgres://postgres@127.0.0.1:" + std::to_string(port_) + "/" + database;
}

Result<std::string> PgCluster::query(const std::string& database, const std::string& sql) const {
  PGconn* conn = PQconnectdb(url(database).c_str());
  if (PQstatus(conn) != CONNECTION_OK) {
    // libpq owns the message and frees it with the connection, so it is copied first. A failed
    // connection needs PQfinish as well.
    std::string msg = PQerrorMessage(conn);
    PQfinish(conn);
    return unexpected(Error::make("connect failed: " + msg));
  }
  PGresult* res = PQexec(conn, sql.c_str());
  auto status = PQresultStatus(res);
  std::string msg = PQresultErrorMessage(res);
  // Copied before PQclear frees the result. A NULL field also reads as "".
  std::string first = PQntuples(res) > 0 && PQnfields(res) > 0 ? PQgetvalue(res, 0, 0) : "";
  PQclear(res);
  PQfinish(conn);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) return unexpected(Error::make("SQL failed: " + msg));
  return first;
}

Result<void> PgCluster::execute(const std::string& database, const std::string& sql) const {
  auto done = query(database, sql);
  if (!done) return unexpected(std::move(done).error());
  return {};
}

Result<void> PgCluster::create_database(const std::string& name) const {
  return execute("postgres", "CREATE DATABASE \"" + name + "\"");
}

PgCluster& shared_pg_cluster() {
  // Initialised once, even with several threads. If the start throws, the next call tries again.
  static std::unique_ptr<PgCluster> cluster = [] {
    auto started = PgCluster::start();
    if (!started) throw std::runtime_error(started.error().message);
    return std::move(started).value();
  }();
  return *cluster;
}

}  // namespace tvk::testing
