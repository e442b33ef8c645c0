#pragma once
// Runs the server program as a child process with its own environment, collects its output and
// reads its processor time.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tvk::testing {

struct ChildResult {
  int exit_code = -1;  // -1 when it was killed
  std::string out;
  std::string err;
};

class Child {
 public:
  // `env` entries are set (a value) or removed (nothing) on top of this process's environment.
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::optional<std::string>>& env);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Waits for the end (killing the child after `timeout`) and returns what it wrote.
  ChildResult wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Stops a child that is still running and returns what it wrote.
  ChildResult kill();
  // Reads output until `text` appears on stdout or the time is up.
  bool wait_for_stdout(const std::string& text, std::chrono::milliseconds timeout);
  pid_t pid() const { return pid_; }

 private:
  void pump(int timeout_ms);
  pid_t pid_ = -1;
  int out_fd_ = -1, err_fd_ = -1;
  ChildResult result_;
};

// The processor time (utime + stime) a process has used so far, from /proc, in the clock ticks
// of 10 ms.
std::chrono::milliseconds processor_time(pid_t pid);

// Runs to the end.
ChildResult run_child(const std::vector<std::string>& argv,
                      const std::map<std::string, std::optional<std::string>>& env = {});

}  // namespace tvk::testing
