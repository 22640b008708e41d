// Memory of the running application, summed over all of its processes (the
// application and the web engine's helpers): registered against a loopback
// service, idle with the window hidden, then again after one show and hide
// from the tray. Extra web engine switches come from CORVANE_BENCH_ENGINE_FLAGS,
// extra environment variables of the application from CORVANE_BENCH_APP_ENV.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_gui/desktop_session.hpp"
#include "config/config_store.hpp"
#include "fixtures/harness.hpp"
#include "fixtures/test_service.hpp"
#include "support/temp_home.hpp"

namespace {

using corvane::testing::DesktopSession;

struct Memory {
  double rss = 0;  // MiB
  double pss = 0;
  double private_dirty = 0;  // Private_Dirty + Swap
  int processes = 0;
};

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

void add_tree(pid_t pid, Memory& memory) {
  auto fields = rollup(pid);
  if (!fields.empty()) {
    memory.rss += fields["Rss"] / 1024;
    memory.pss += fields["Pss"] / 1024;
    memory.private_dirty += (fields["Private_Dirty"] + fields["Swap"]) / 1024;
    ++memory.processes;
  }
  for (pid_t child : corvane::testing::children_of(pid)) add_tree(child, memory);
}

Memory measure(pid_t pid) {
  Memory memory;
  add_tree(pid, memory);
  return memory;
}

void report(const char* when, const Memory& memory) {
  std::printf("%-22s %9.1f %9.1f %9.1f %6d\n", when, memory.private_dirty, memory.pss, memory.rss,
              memory.processes);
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

int main() {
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
  DesktopSession desktop(home.path(), options);
  if (!desktop.ready()) {
    std::fputs("memory_bench: Xvfb or trayer did not start\n", stderr);
    return 1;
  }
  desktop.start_app(CORVANE_MEMORY_BENCH_APP);
  if (!desktop.app_started() || !service.wait_for_sessions(1, std::chrono::seconds(60))) {
    std::fprintf(stderr, "memory_bench: the application did not connect\n%s",
                 desktop.app_stderr().c_str());
    return 1;
  }
  const pid_t app = desktop.app().pid();

  std::printf("%-22s %9s %9s %9s %6s\n", "MiB", "dirty", "PSS", "RSS", "procs");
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
