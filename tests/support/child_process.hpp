#pragma once
// Processes the tests and benchmarks start: each with the default signal
// dispositions and an empty signal mask, standard input from /dev/null and no
// other open descriptor, ended by its pid or its own process group.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace corvane::testing {

class ChildProcess {
 public:
  enum class Group {
    // A process group of its own, killed as a whole at the end: helpers the
    // child started go with it.
    own,
    // The caller's group, so that a Ctrl-C or a test runner that kills the
    // caller's group ends it too; only the child itself is killed at the end.
    callers,
  };

  // Starts `argv` with exactly `environment`; standard output and error go
  // to the files named (or /dev/null when empty). Check started().
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               const std::string& stdout_path = "", const std::string& stderr_path = "",
               Group group = Group::own);
  // Kills it (with its group when it has its own) if it is still there.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  bool running();

  // Sends a signal to the process (not its group).
  void signal(int number);
  // The wait status once it has ended, or nothing in time.
  std::optional<int> wait(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  Group group_;
  std::optional<int> status_;
};

// Runs a short command to its end and gives its standard output; nothing when
// it failed or did not end within `limit` (then it is killed).
std::optional<std::string> run_tool(const std::vector<std::string>& argv,
                                    const std::vector<std::string>& environment,
                                    std::chrono::milliseconds limit = std::chrono::seconds(30));

// The processes whose parent is `pid`.
std::vector<pid_t> children_of(pid_t pid);

// Kills, when the scope ends however the test leaves it, a process that the
// code under test started (a shell command, a `sleep` it left behind): its
// process group when it leads one other than the test's, otherwise the
// process and all its descendants.
class KillOnExit {
 public:
  KillOnExit() = default;
  explicit KillOnExit(pid_t pid) : pid_(pid) {}
  ~KillOnExit();
  KillOnExit(const KillOnExit&) = delete;
  KillOnExit& operator=(const KillOnExit&) = delete;

  void watch(pid_t pid) { pid_ = pid; }
  // Seen ended and reaped: its number may go to an unrelated process.
  void release() { pid_ = 0; }

 private:
  pid_t pid_ = 0;
};

bool exited_with(std::optional<int> status, int code);

}  // namespace corvane::testing
