#include "xvfb_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace corvane::testing {
namespace {

constexpr int kReadyFd = 3;

bool wait_for_exit(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid || done < 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void end_process(pid_t pid) {
  kill(pid, SIGTERM);
  if (!wait_for_exit(pid, std::chrono::seconds(5))) {
    kill(pid, SIGKILL);
    wait_for_exit(pid, std::chrono::seconds(5));
  }
}

}  // namespace

std::unique_ptr<XvfbServer> XvfbServer::start(const std::string& screen) {
  Options options;
  options.screen = screen;
  return start(options);
}

std::unique_ptr<XvfbServer> XvfbServer::start(const Options& options) {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return nullptr;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ready[1], kReadyFd);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, kReadyFd + 1);

  std::vector<std::string> args = options.command_prefix;
  args.emplace_back("Xvfb");
  if (options.display_number) args.push_back(":" + std::to_string(*options.display_number));
  args.insert(args.end(), {"-displayfd", std::to_string(kReadyFd), "-screen", "0", options.screen});
  args.emplace_back("-nolisten");
  args.emplace_back("tcp");
  if (!options.reset_when_idle) args.emplace_back("-noreset");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv.front(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(ready[1]);
  if (spawned != 0) {
    close(ready[0]);
    return nullptr;
  }

  // Xvfb writes its display number once it accepts connections.
  std::string number;
  pollfd waiting{ready[0], POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    if (poll(&waiting, 1, 100) <= 0) continue;
    char buffer[16];
    const ssize_t got = read(ready[0], buffer, sizeof buffer);
    if (got <= 0) break;
    number.append(buffer, static_cast<std::size_t>(got));
  }
  close(ready[0]);
  if (number.find('\n') == std::string::npos) {
    end_process(pid);
    return nullptr;
  }
  number.erase(number.find('\n'));
  return std::unique_ptr<XvfbServer>(new XvfbServer(pid, ":" + number));
}

std::unique_ptr<XvfbServer> XvfbServer::start_above_the_others() {
  constexpr int kFirst = 700;
  constexpr int kCount = 200;
  const int offset = static_cast<int>(getpid()) % kCount;
  for (int tried = 0; tried < 20; ++tried) {
    Options numbered;
    numbered.display_number = kFirst + (offset + tried) % kCount;
    if (auto server = start(numbered)) return server;
  }
  return nullptr;
}

int XvfbServer::display_number() const {
  return std::stoi(display_name_.substr(1));
}

XvfbServer::~XvfbServer() {
  stop();
}

void XvfbServer::stop() {
  if (pid_ <= 0) return;
  end_process(pid_);
  pid_ = 0;
}

}  // namespace corvane::testing
