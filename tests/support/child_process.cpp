#include "support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace corvane::testing {
namespace {

struct SpawnSetup {
  explicit SpawnSetup(ChildProcess::Group group) {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (group == ChildProcess::Group::own) {
      posix_spawnattr_setpgroup(&attributes, 0);
      flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attributes, flags);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  void output_to(int fd, const std::string& path) {
    posix_spawn_file_actions_addopen(&actions, fd, path.empty() ? "/dev/null" : path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<std::string> args = argv;
    std::vector<std::string> env = environment;
    std::vector<char*> arg_pointers;
    for (std::string& arg : args) arg_pointers.push_back(arg.data());
    arg_pointers.push_back(nullptr);
    std::vector<char*> env_pointers;
    for (std::string& variable : env) env_pointers.push_back(variable.data());
    env_pointers.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args.front().c_str(), &actions, &attributes, arg_pointers.data(),
                     env_pointers.data()) != 0) {
      return -1;
    }
    return pid;
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
};

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& environment,
                           const std::string& stdout_path, const std::string& stderr_path,
                           Group group)
    : group_(group) {
  SpawnSetup setup(group);
  setup.output_to(1, stdout_path);
  setup.output_to(2, stderr_path);
  pid_ = setup.spawn(argv, environment);
}

ChildProcess::~ChildProcess() {
  if (pid_ <= 0) return;
  if (group_ == Group::own) {
    ::kill(-pid_, SIGKILL);  // its helpers too, even once it has ended itself
  } else if (!status_) {
    ::kill(pid_, SIGKILL);  // not reaped yet, so the pid is still its own
  }
  if (!status_) ::waitpid(pid_, nullptr, 0);
}

bool ChildProcess::running() {
  if (pid_ <= 0 || status_) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    status_ = status;
    return false;
  }
  return true;
}

void ChildProcess::signal(int number) {
  if (running()) ::kill(pid_, number);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (running()) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

std::optional<std::string> run_tool(const std::vector<std::string>& argv,
                                    const std::vector<std::string>& environment,
                                    std::chrono::milliseconds limit) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  SpawnSetup setup(ChildProcess::Group::own);
  posix_spawn_file_actions_adddup2(&setup.actions, out[1], 1);
  setup.output_to(2, "");
  const pid_t pid = setup.spawn(argv, environment);
  ::close(out[1]);
  if (pid <= 0) {
    ::close(out[0]);
    return std::nullopt;
  }
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool ended = false;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd reading{out[0], POLLIN, 0};
    if (::poll(&reading, 1, 50) <= 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(out[0], buffer, sizeof buffer);
    if (got <= 0) {
      ended = true;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(out[0]);
  if (!ended) ::kill(-pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> children;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // pid (comm) state ppid ...: the name may hold blanks and parentheses.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == pid) children.push_back(std::stoi(name));
  }
  return children;
}

namespace {

// Stopped first, so that it starts no further child while its own are found.
void kill_with_descendants(pid_t pid) {
  ::kill(pid, SIGSTOP);
  for (const pid_t child : children_of(pid)) kill_with_descendants(child);
  ::kill(pid, SIGKILL);
}

}  // namespace

KillOnExit::~KillOnExit() {
  if (pid_ <= 0 || pid_ == ::getpid()) return;
  const pid_t group = ::getpgid(pid_);
  if (group == pid_ && group != ::getpgrp()) {
    ::kill(-group, SIGKILL);
  } else {
    kill_with_descendants(pid_);
  }
}

bool exited_with(std::optional<int> status, int code) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

}  // namespace corvane::testing
