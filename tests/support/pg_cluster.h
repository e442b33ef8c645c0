#pragma once
// A throwaway PostgreSQL cluster for tests, of the server scripts/pg-bindir found when the build
// was configured: initdb in a temporary directory, loopback only, a free port, stopped and removed
// again when the object goes. A watchdog process stops and removes it also when the test process
// dies without that (a crash, a kill, a time-out).

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "core/error.h"

namespace tvk::testing {

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_tcp_port();

// Runs a program (argv[0] looked up on PATH) and waits for it; its output goes to `log_path`
// when given. Returns the exit status (or -1 when it could not be started).
int run_program(const std::vector<std::string>& argv, const std::string& log_path = {});

class PgCluster {
 public:
  // initdb + pg_ctl start. As root the server runs as the user "postgres".
  static Result<std::unique_ptr<PgCluster>> start();
  ~PgCluster();
  PgCluster(const PgCluster&) = delete;
  PgCluster& operator=(const PgCluster&) = delete;

  int port() const { return port_; }
  const std::string& directory() const { return dir_; }
  // A libpq URL for the superuser "postgres" on the given database.
  std::string url(const std::string& database = "postgres") const;

  Result<void> create_database(const std::string& name) const;
  // Runs SQL text (several statements allowed) through libpq on the given database.
  Result<void> execute(const std::string& database, const std::string& sql) const;
  // The same, giving the first field of the last statement's first row ("" without one).
  Result<std::string> query(const std::string& database, const std::string& sql) const;

  // For outage tests: stops the server (fast shutdown, open sessions are ended) and starts it
  // again on the same port.
  Result<void> stop();
  Result<void> start_again();

 private:
  PgCluster() = default;
  Result<void> pg_ctl_start();
  Result<void> start_watchdog();
  void dismiss_watchdog();

  std::string dir_;
  int port_ = 0;
  bool running_ = false;
  int watchdog_pipe_ = -1;  // the write end; the watchdog acts when it reads EOF
  pid_t watchdog_pid_ = 0;
};

// One cluster per test binary, started on first use and stopped at exit.
PgCluster& shared_pg_cluster();

}  // namespace tvk::testing
