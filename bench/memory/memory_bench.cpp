// Memory of the running application, summed over all of its processes (the
// application and the web engine's helpers): registered against a loopback
// service, idle with the window hidden, then again after one show and hide
// from the tray. Extra web engine switches come from CORVANE_BENCH_ENGINE_FLAGS,
// extra environment variables of the application from CORVANE_BENCH_APP_ENV.
//
//   memory_bench [--as-user NAME]
//
// --as-user runs the X server, the tray host and the application as that
// account (the benchmark itself runs as root): as a user who is not root the
// web engine keeps its sandbox, and so its separate processes.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_gui/desktop_session.hpp"
#include "config/config_store.hpp"
#include "fixtures/harness.hpp"
#include "fixtures/test_service.hpp"
#include "support/other_account.hpp"
#include "support/process_info.hpp"
#include "support/temp_home.hpp"
#include "support/text_file.hpp"

namespace {

using corvane::testing::DesktopSession;
using corvane::testing::has_thread;
using corvane::testing::read_text;

// One process of the application's tree.
struct Process {
  pid_t pid = 0;
  std::string role;  // the engine's --type=, or the command name
  double private_dirty = 0;
  bool sandboxed = false;  // under seccomp, or in a user namespace of its own
};

struct Memory {
  double rss = 0;  // MiB
  double pss = 0;
  double private_dirty = 0;  // Private_Dirty + Swap
  int processes = 0;
  std::vector<Process> each;
};

std::string role_of(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::istringstream arguments(read_text(proc + "/cmdline"));
  std::string argument;
  while (std::getline(arguments, argument, '\0')) {
    if (argument.rfind("--type=", 0) != 0) continue;
    // What the zygote forks keeps its command line: a renderer is told by
    // its compositor thread.
    if (argument == "--type=zygote" && has_thread(pid, "Compositor")) return "renderer";
    return argument.substr(7);
  }
  std::string name = read_text(proc + "/comm");
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

bool sandboxed(pid_t pid, pid_t app) {
  const std::string status = read_text("/proc/" + std::to_string(pid) + "/status");
  if (status.find("\nSeccomp:\t2") != std::string::npos) return true;
  std::error_code error;
  const auto user_namespace = [&](pid_t of) {
    return std::filesystem::read_symlink("/proc/" + std::to_string(of) + "/ns/user", error);
  };
  return user_namespace(pid) != user_namespace(app);
}

// The kB fields of /proc/PID/smaps_rollup.
std::map<std::string, double> rollup(pid_t pid) {
  std::map<std::string, double> fields;
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string name;
    double kilobytes = 0;
    if (words >> name >> kilobytes && name.back() == ':') {
      fields[name.substr(0, name.size() - 1)] = kilobytes;
    }
  }
  return fields;
}

void add_tree(pid_t pid, pid_t app, Memory& memory) {
  auto fields = rollup(pid);
  if (!fields.empty()) {
    const double dirty = (fields["Private_Dirty"] + fields["Swap"]) / 1024;
    memory.rss += fields["Rss"] / 1024;
    memory.pss += fields["Pss"] / 1024;
    memory.private_dirty += dirty;
    ++memory.processes;
    memory.each.push_back({pid, role_of(pid), dirty, sandboxed(pid, app)});
  }
  for (pid_t child : corvane::testing::children_of(pid)) add_tree(child, app, memory);
}

Memory measure(pid_t app) {
  Memory memory;
  add_tree(app, app, memory);
  return memory;
}

void report(const char* when, const Memory& memory) {
  std::printf("%-22s %9.1f %9.1f %9.1f %6d  ", when, memory.private_dirty, memory.pss, memory.rss,
              memory.processes);
  // Private dirty memory of each process; * marks a sandboxed one.
  for (const Process& process : memory.each) {
    std::printf(" %s%s %.1f", process.role.c_str(), process.sandboxed ? "*" : "",
                process.private_dirty);
  }
  std::printf("\n");
  std::fflush(stdout);
}

void settle(int seconds) {
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

bool click_tray(DesktopSession& desktop) {
  const unsigned long icon = desktop.tray_icon();
  if (icon == 0) return false;
  const auto box = corvane::testing::window_box(desktop.display(), icon);
  return box && desktop.click(icon, box->width / 2, box->height / 2, 1);
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<corvane::testing::OtherAccount> as_user;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--as-user") == 0 && i + 1 < argc) {
      as_user = corvane::testing::other_account(argv[++i]);
      if (!as_user) {
        std::fprintf(stderr, "memory_bench: no account named %s\n", argv[i]);
        return 2;
      }
      if (as_user->uid == 0) {
        std::fputs("memory_bench: --as-user wants an account that is not root\n", stderr);
        return 2;
      }
      std::printf("as user %s (uid %u)\n", argv[i], static_cast<unsigned>(as_user->uid));
    } else {
      std::fputs("usage: memory_bench [--as-user NAME]\n", stderr);
      return 2;
    }
  }
  if (as_user && ::geteuid() != 0) {
    std::fputs("memory_bench: --as-user needs root\n", stderr);
    return 2;
  }
  const int idle_seconds = std::getenv("CORVANE_BENCH_IDLE_SECONDS")
                               ? std::atoi(std::getenv("CORVANE_BENCH_IDLE_SECONDS"))
                               : 20;
  corvane::testing::TempHome home;
  corvane::test_support::TestService::Options service_options;
  service_options.port = CORVANE_MEMORY_BENCH_PORT;
  corvane::test_support::TestService service(service_options);
  if (!corvane::config::save_config(corvane::test_support::test_config("bench-token"))) {
    std::fputs("memory_bench: cannot write the configuration\n", stderr);
    return 1;
  }

  DesktopSession::Options options;
  options.tray_host = true;
  if (const char* flags = std::getenv("CORVANE_BENCH_ENGINE_FLAGS")) {
    options.environment.push_back(std::string("QTWEBENGINE_CHROMIUM_FLAGS=") + flags);
    std::printf("extra engine switches: %s\n", flags);
  }
  // More of the application's environment, as NAME=value words.
  if (const char* variables = std::getenv("CORVANE_BENCH_APP_ENV")) {
    std::istringstream words(variables);
    std::string word;
    while (words >> word) options.environment.push_back(word);
    std::printf("extra environment: %s\n", variables);
  }
  if (as_user) options.command_prefix = as_user->command_prefix;
  DesktopSession desktop(home.path(), options);
  if (!desktop.ready()) {
    std::fputs("memory_bench: Xvfb or trayer did not start\n", stderr);
    return 1;
  }
  if (as_user && !corvane::testing::give(home.path(), *as_user)) {
    std::fputs("memory_bench: cannot give the home folder to the account\n", stderr);
    return 1;
  }
  desktop.start_app(CORVANE_MEMORY_BENCH_APP);
  if (!desktop.app_started() || !service.wait_for_sessions(1, std::chrono::seconds(60))) {
    std::fprintf(stderr, "memory_bench: the application did not connect\n%s",
                 desktop.app_stderr().c_str());
    return 1;
  }
  const pid_t app = desktop.app().pid();

  std::printf("%-22s %9s %9s %9s %6s   %s\n", "MiB", "dirty", "PSS", "RSS", "procs",
              "dirty per process (* sandboxed)");
  settle(idle_seconds);
  report("hidden, idle", measure(app));

  if (!click_tray(desktop) || !desktop.wait_main_window(true)) {
    std::fputs("memory_bench: the tray did not show the window\n", stderr);
    return 1;
  }
  settle(3);
  report("shown", measure(app));
  if (!click_tray(desktop) || !desktop.wait_main_window(false)) {
    std::fputs("memory_bench: the tray did not hide the window\n", stderr);
    return 1;
  }
  settle(idle_seconds);
  report("after show and hide", measure(app));
  if (!desktop.app().running()) {
    std::fputs("memory_bench: the application ended during the run\n", stderr);
    return 1;
  }
  return 0;
}
