#include "app_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "config/app_config.hpp"

namespace corvane::bench {
namespace {

bool wait_for_exit(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    const pid_t done = waitpid(pid, nullptr, WNOHANG);
    if (done == pid || done < 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

std::unique_ptr<AppProcess> AppProcess::start(const std::string& program,
                                              const std::string& display_name) {
  std::string home = (std::filesystem::temp_directory_path() / "corvane-e2e-XXXXXX").string();
  if (mkdtemp(home.data()) == nullptr) return nullptr;
  std::filesystem::create_directories(home + "/.corvane");
  config::AppConfig registration;
  registration.device_id = "6f0c3a52-1d2e-4b7a-9c8d-0e1f2a3b4c5d";
  registration.username = "bench";
  registration.token = "bench-token";
  registration.plan = "free";
  std::ofstream(home + "/.corvane/app-config.json") << config::to_json_text(registration, 2);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const std::string errors_path = home + "/stderr.txt";
  posix_spawn_file_actions_addopen(&actions, 2, errors_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all;
  sigfillset(&all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::string path = program;
  std::string home_variable = "HOME=" + home;
  std::string display_variable = "DISPLAY=" + display_name;
  // The window and the tray stay off the measured screen: the shell runs on
  // Qt's offscreen platform while the tools use the X display.
  std::string qt_platform_variable = "QT_QPA_PLATFORM=offscreen";
  char* argv[] = {path.data(), nullptr};
  char* envp[] = {home_variable.data(), display_variable.data(), qt_platform_variable.data(),
                  nullptr};
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) {
    std::filesystem::remove_all(home);
    return nullptr;
  }
  return std::unique_ptr<AppProcess>(new AppProcess(pid, std::move(home)));
}

AppProcess::~AppProcess() {
  kill(pid_, SIGTERM);
  if (!wait_for_exit(pid_, std::chrono::seconds(5))) {
    kill(pid_, SIGKILL);
    wait_for_exit(pid_, std::chrono::seconds(5));
  }
  std::error_code ignored;
  std::filesystem::remove_all(home_, ignored);
}

std::string AppProcess::errors() const {
  return read_text(home_ + "/stderr.txt");
}

AppProcess::Usage AppProcess::usage() const {
  // Fields after the command name, which may itself hold spaces: state is
  // the 3rd field; minflt the 10th, majflt the 12th, utime and stime the
  // 14th and 15th.
  const std::string stat = read_text("/proc/" + std::to_string(pid_) + "/stat");
  const auto close = stat.rfind(')');
  Usage usage;
  if (close == std::string::npos) return usage;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long values[13] = {};
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 10) values[i - 3] = std::strtoull(field.c_str(), nullptr, 10);
  }
  const double tick_ms = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  usage.minor_faults = values[10 - 3];
  usage.major_faults = values[12 - 3];
  usage.cpu_ms = static_cast<double>(values[14 - 3] + values[15 - 3]) * tick_ms;
  return usage;
}

}  // namespace corvane::bench
