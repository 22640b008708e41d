#pragma once
// The application under test as a child process, with a home folder of its
// own holding a registration so that it connects at once. Ended by its pid.

#include <sys/types.h>

#include <memory>
#include <string>

#include "support/child_process.hpp"

namespace corvane::bench {

class AppProcess {
 public:
  // Starts `program` with HOME (a fresh folder, removed afterwards) and
  // DISPLAY as its whole environment; its standard error goes to a file in
  // that folder. nullptr when it cannot be started.
  static std::unique_ptr<AppProcess> start(const std::string& program,
                                           const std::string& display_name);
  ~AppProcess();

  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;

  pid_t pid() const { return process_->pid(); }
  // What it wrote to standard error so far.
  std::string errors() const;

  // Faults and processor time of the whole process so far (/proc/PID/stat).
  struct Usage {
    unsigned long long minor_faults = 0;
    unsigned long long major_faults = 0;
    double cpu_ms = 0;
  };
  Usage usage() const;

 private:
  AppProcess(std::unique_ptr<testing::ChildProcess> process, std::string home)
      : process_(std::move(process)), home_(std::move(home)) {}

  std::unique_ptr<testing::ChildProcess> process_;
  std::string home_;
};

}  // namespace corvane::bench
