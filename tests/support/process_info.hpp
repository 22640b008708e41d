#pragma once
// What /proc tells of a running process: its words, its status lines, its
// threads and its descendants.

#include <sys/types.h>

#include <string>
#include <vector>

namespace corvane::testing {

// The command line, its words joined by blanks.
std::string command_line(pid_t pid);

// The value of one line of /proc/PID/status ("Seccomp", "Uid"), or "".
std::string status_field(pid_t pid, const std::string& name);

// Whether one of the process's threads has this name.
bool has_thread(pid_t pid, const std::string& name);

// Children, grandchildren and so on, parents before their children.
std::vector<pid_t> descendants_of(pid_t pid);

}  // namespace corvane::testing
